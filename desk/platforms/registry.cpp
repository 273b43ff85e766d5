/*
 * Keeps the platforms in one static table of describe and layout function pairs.
 * describe_platforms calls every describe function again on each call, which also adds the default
 * hosts again. page_layout builds all layouts once, on first use.
 */
#include "desk/platforms/registry.h"

#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"

namespace desk {

namespace {

// Plain function pointers, one pair for each platform's files.
struct Entry {
    PlatformInfo (*describe)();
    PageLayout (*layout)();
};

// The list: one line per platform, in the specified order.
const std::vector<Entry>& entries()
{
    static const std::vector<Entry> list = {
        {pdd_platform, pdd_page_layout},
        {jd_platform, jd_page_layout},
        {taobao_platform, taobao_page_layout},
        {a1688_platform, a1688_page_layout},
    };
    return list;
}

}  // namespace

std::vector<PlatformInfo> describe_platforms()
{
    std::vector<PlatformInfo> platforms;
    for (const auto& entry : entries())
        platforms.push_back(entry.describe());
    return platforms;
}

void install_registered_platforms() { install_platforms(describe_platforms()); }

const PageLayout& page_layout(Platform platform)
{
    static const std::vector<PageLayout> layouts = [] {
        std::vector<PageLayout> all;
        for (const auto& entry : entries())
            all.push_back(entry.layout());
        return all;
    }();
    // Indexes by the enum's numeric value, so the table order must match Platform's numbering;
    // at() throws std::out_of_range for a value past the end.
    return layouts.at(static_cast<std::size_t>(platform));
}

}  // namespace desk
