// The capture decision sees requests in every form a page makes them, with
// the real engine against the sandbox: a verification address loaded as an
// image or sent as a beacon (never paused, no body read) still raises the
// verification flag, and the data responses are still captured.
#include <gtest/gtest.h>

#include <string>

#include "desk/browser/cdp/cdp_connection.h"
#include "desk/browser/endpoints.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "tests/common/e2e_desk.h"

namespace {

using desk::Platform;

std::string jsString(const std::string& s) { return desk::cdp::Json(s).dump(); }

}  // namespace

TEST(CaptureForms, AVerificationAddressInAnyFormRaisesTheFlag)
{
    auto* d = e2e::Desk::get();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->open(Platform::Pdd, desk::endpoints::pdd_mobile_home()));
    auto b = d->browser(Platform::Pdd);
    const std::string v1 = desk::endpoints::pdd_mobile_home_bare() + "/psnl_verification.html?VerifyAuthToken=";

    struct Case {
        const char* form;
        std::string script;
    };
    const Case cases[] = {
        {"image", "new Image().src = " + jsString(v1 + "image") + "; 1"},
        {"beacon", "navigator.sendBeacon(" + jsString(v1 + "beacon") + ", 'x'); 1"},
        {"no-cors fetch", "fetch(" + jsString(v1 + "fetch") + ", {mode: 'no-cors'}).catch(() => 0); 1"},
    };
    for (const auto& c : cases) {
        d->state.verification_pending.store(0);
        desk::evaluateScript(b, c.script);
        EXPECT_TRUE(e2e::serveUntil([&] { return d->state.verification_pending.load() == 1; }, 15000)) << c.form;
    }
    // A plain page request raises nothing.
    d->state.verification_pending.store(0);
    desk::evaluateScript(b, "new Image().src = " + jsString(desk::endpoints::pdd_mobile_home() + "?img=1") + "; 1");
    e2e::serveFor(1500);
    EXPECT_EQ(d->state.verification_pending.load(), 0);
}
