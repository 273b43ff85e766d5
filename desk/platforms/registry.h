#pragma once
// The platforms of the desk, in their specified order: Pinduoduo, JD,
// Taobao, 1688. Each one's folder describes it (desk/platforms/<p>/
// <p>_platform.h); the rooms below this folder see only the descriptors
// (desk/core/platform_info.h), which the registry installs when the
// program starts: a program that links the platform_registry library has
// them before main runs. A new platform adds its folder and one line here.
#include <vector>

#include "desk/core/platform_info.h"
#include "desk/platforms/page_layout.h"

namespace desk {

// The descriptors of every platform, in order.
std::vector<PlatformInfo> describe_platforms();

// Installs them (again); done once at program start.
void install_registered_platforms();

// The platform's page in the window.
const PageLayout& page_layout(Platform platform);

}  // namespace desk
