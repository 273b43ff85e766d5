/*
 * Ends, as BrowserLost, the live run of each platform whose browser is the lost one, then writes
 * the lost-browser line to that platform's log.
 */
#include "desk/scraping/lost_browser.h"

#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/run_control.h"
#include "support/text.h"

namespace desk {

void end_runs_on_lost_browser(DeskState& desk, const BrowserRef& browser)
{
    if (!browser)
        return;
    for (auto& state : desk.platforms) {
        if (state.browser() != browser)
            continue;
        const std::shared_ptr<RunWorker> worker = state.worker;
        // Finished runs and runs already stopping are skipped, so only a live run is stopped and
        // logged.
        if (!worker || worker->finished() || worker->stopRequested())
            continue;
        stop_run(desk, state.platform, RunOutcome::BrowserLost);
        // After the stop: the run's own lines all come before this one.
        log_line(state.page, support::toGbk(kRunBrowserLostLine));
    }
}

}  // namespace desk
