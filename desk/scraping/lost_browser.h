#pragma once
// A run whose browser was lost (its DevTools connection went, or it cannot
// be driven any more) would wait for pages and data that never come: it
// ends as failed instead.
#include "desk/browser/browser.h"

namespace desk {

struct DeskState;

// Ends every run going on the browser as the stop button would, records it
// as cut short and says so in its platform's log (GUI thread). Install it
// with DeskNotificationHandler::setBrowserLostRoutine.
void end_runs_on_lost_browser(DeskState& desk, const BrowserRef& browser);

}  // namespace desk
