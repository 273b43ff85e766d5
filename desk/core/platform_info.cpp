/*
 * Keeps the platform descriptors in one function-local vector that install_platforms fills and the
 * two lookups read. The install aborts unless each descriptor's platform equals its index, so
 * platform_info can index the vector directly.
 */
#include "desk/core/platform_info.h"

#include <cstdio>
#include <cstdlib>

namespace desk {

namespace {

std::vector<PlatformInfo>& installed()
{
    static std::vector<PlatformInfo> platforms;
    return platforms;
}

}  // namespace

void install_platforms(std::vector<PlatformInfo> platforms)
{
    for (std::size_t i = 0; i < platforms.size(); ++i)
        if (static_cast<std::size_t>(platforms[i].platform) != i) {
            std::fprintf(stderr, "platform %s out of its order\n", platforms[i].name);
            std::abort();
        }
    installed() = std::move(platforms);
}

const std::vector<PlatformInfo>& platform_infos() { return installed(); }

const PlatformInfo& platform_info(Platform platform)
{
    const auto& platforms = installed();
    const auto i = static_cast<std::size_t>(platform);
    // An index past the end means nothing was installed. With an empty vector even Platform::Pdd
    // (0) aborts here.
    if (i >= platforms.size()) {
        // Only a program that never installed the registry gets here.
        std::fprintf(stderr, "no platform descriptor %zu: the registry was not installed\n", i);
        std::abort();
    }
    return platforms[i];
}

}  // namespace desk
