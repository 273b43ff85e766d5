#pragma once
#include <cstdint>
#include <string>

namespace updater {

// "0 B", "1023 B", "1 KB", "1.5 KB", "12.35 MB", "2 GB": the value in the
// largest fitting unit, rounded half away from zero to two decimals, without
// trailing zeros.
std::string format_size(std::int64_t bytes);

}  // namespace updater
