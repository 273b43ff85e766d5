#pragma once
// The platforms the desk collects from, in their fixed order (the order of
// the registry, desk/platforms/registry.h). What a platform knows lives in
// its folder under desk/platforms; the rooms below it see the platform
// through its descriptor (desk/core/platform_info.h).
#include <cstddef>

namespace desk {

enum class Platform { Pdd = 0, Jd = 1, Taobao = 2, A1688 = 3 };
// How many there are (for arrays indexed by the identifier).
inline constexpr std::size_t platform_count = 4;

}  // namespace desk
