/*
 * Checks the platform registry from several sides. platform_infos() must hold four descriptors,
 * each at the position equal to its Platform value, and DeskState must build one record per
 * descriptor in that order. Every descriptor must have all its callbacks and control names, and no
 * control name may repeat across platforms. After a setHost, resetHosts() must restore the
 * defaults. Each sample capture address must be claimed by its owning platform and ignored by
 * every other one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/registry.h"
#include "desk/platforms/taobao/taobao_platform.h"

namespace {

using desk::CaptureAnswer;
using desk::Platform;

TEST(PlatformRegistry, ListsThePlatformsInTheirOrderAndInstallsThemAtStart)
{
    const auto& installed = desk::platform_infos();
    ASSERT_EQ(installed.size(), 4u);
    const std::vector<std::string> names = {"pdd", "jd", "taobao", "1688"};
    const std::vector<std::string> labels = {"拼多多", "京东", "淘宝", "1688"};
    for (std::size_t i = 0; i < installed.size(); ++i) {
        // The enum value is checked against the position, so for all four descriptors the index
        // and the Platform cast to size_t agree.
        EXPECT_EQ(static_cast<std::size_t>(installed[i].platform), i);
        EXPECT_EQ(installed[i].name, names[i]);
        EXPECT_EQ(installed[i].label, labels[i]);
    }
    // The desk state has one record per platform, in the same order.
    desk::DeskState state;
    ASSERT_EQ(state.platforms.size(), installed.size());
    for (std::size_t i = 0; i < installed.size(); ++i)
        EXPECT_EQ(state.platforms[i].platform, installed[i].platform);
}

TEST(PlatformRegistry, EveryDescriptorIsComplete)
{
    // Shared across all descriptors, so a name reused by a second platform fails the insert, just
    // as one repeated within a single platform does.
    std::set<std::string> controls;
    for (const auto& info : desk::platform_infos()) {
        SCOPED_TRACE(info.name);
        // All seven callbacks must be set. The && chain reports a failure without naming the
        // callback; SCOPED_TRACE names the platform.
        EXPECT_TRUE(info.pageDefaults && info.productLink && info.browser.startPage && info.searchAddress &&
                    info.isLoginAddress && info.captureRequest && info.readerKind);
        const auto& c = info.controls;
        for (const char* name : {c.startButton, c.stopButton, c.modeTab, c.delayField, c.shopField, c.exportButton,
                                 c.clearButton, c.homeButton, c.logBox, c.productList, c.browserContainer}) {
            // ASSERT ends the test at the first null name, before insert would build a std::string
            // from a null pointer.
            ASSERT_NE(name, nullptr);
            // Design names are the window's object names: one control each.
            EXPECT_TRUE(controls.insert(name).second) << name;
        }
        // Every platform needs both a non-empty widget layout and non-empty page defaults.
        EXPECT_FALSE(desk::page_layout(info.platform).widgets.empty());
        EXPECT_FALSE(info.pageDefaults().empty());
    }
}

TEST(PlatformRegistry, PlatformHostsJoinTheDefaultsAndSurviveAReset)
{
    // One host is overridden and then reset. The jd_item check below fails if resetHosts() leaves
    // the override in place.
    config::setHost(config::kind::jd_item, "elsewhere.localhost");
    config::resetHosts();
    // One host from each platform plus the time source, so a platform whose hosts are missing from
    // the defaults shows up here.
    EXPECT_EQ(config::host(config::kind::pdd_mobile), "mobile.yangkeduo.com");
    EXPECT_EQ(config::host(config::kind::jd_item), "item.jd.com");
    EXPECT_EQ(config::host(config::kind::taobao_login), "login.taobao.com");
    EXPECT_EQ(config::host(config::kind::a1688_offer_detail), "detail.1688.com");
    EXPECT_EQ(config::host(config::kind::time_source), "www.baidu.com");
}

// The capture router asks the platforms in the registry's order and takes
// the first that wants a body; no address any platform captures or watches
// for is another platform's, so the order decides nothing.
TEST(PlatformRegistry, NoPlatformClaimsAnotherPlatformsCaptures)
{
    // Reset first, so the patterns come from the default hosts and not from an override left by
    // another test.
    config::resetHosts();
    // Each fromConfig() builds address fragments from the current host settings. The cases below
    // add a scheme and a tail to them.
    const auto pdd = desk::PddCapturePatterns::fromConfig();
    const auto a1688 = desk::A1688CapturePatterns::fromConfig();
    const auto taobao = desk::TaobaoCapturePatterns::fromConfig();
    struct Case {
        std::string url;
        Platform owner;
    };
    // One address per capture or watch pattern. jd owns none of them, so jd is checked only as a
    // non-owner.
    const std::vector<Case> cases = {
        {"https://" + pdd.search + "1&q=x", Platform::Pdd},
        {"https://" + pdd.shopGoods + "1&mall_id=2", Platform::Pdd},
        {"https://" + pdd.verification + "t", Platform::Pdd},
        {a1688.premiumOffers + "?callback=jq", Platform::A1688},
        {a1688.shopData + "2.7.0", Platform::A1688},
        {"https://shop9" + a1688.verification + "z", Platform::A1688},
        {taobao.searchPaging + "44", Platform::Taobao},
        {"https://" + taobao.recommendation + "12574478", Platform::Taobao},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        for (const auto& info : desk::platform_infos()) {
            // readerKind writes through this out-parameter; its value is not checked here.
            bool always = false;
            const bool owner = info.platform == c.owner;
            // The owner must answer something other than None, and every other platform must
            // answer None. The router's first-match order therefore cannot route these addresses
            // to the wrong platform.
            EXPECT_EQ(info.captureRequest(c.url, true) != CaptureAnswer::None, owner) << info.name;
            // Only non-owners are checked for -1 from readerKind; the owner's reader kind is left
            // unchecked.
            if (!owner)
                EXPECT_EQ(info.readerKind(c.url, true, always), -1) << info.name;
        }
    }
}

}  // namespace
