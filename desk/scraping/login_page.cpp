/*
 * Ends a platform's live run as needing a login when its browser's current address passes the
 * platform descriptor's login test.
 */
#include "desk/scraping/login_page.h"

#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/run_control.h"
#include "support/text.h"

namespace desk {

bool end_run_on_login_page(DeskState& desk, Platform platform)
{
    PlatformState& state = desk.of(platform);
    const std::shared_ptr<RunWorker> worker = state.worker;
    // Finished runs and runs already stopping are left alone; the result is false and nothing
    // changes.
    if (!worker || worker->finished() || worker->stopRequested())
        return false;
    const auto& isLogin = platform_info(platform).isLoginAddress;
    const BrowserRef browser = state.browser();
    if (!isLogin || !browser || !isLogin(support::toUtf8(currentUrl(browser))))
        return false;
    stop_run(desk, platform, RunOutcome::LoginRequired);
    return true;
}

}  // namespace desk
