#pragma once
// A run whose browser shows the platform's login page gathers nothing until
// someone logs in: it ends as needing a login instead of going on (or ending
// "finished" with nothing read). Each platform's descriptor knows its login
// addresses.
#include "desk/core/platform.h"

namespace desk {

struct DeskState;

// When a run of the platform is going and its browser is on one of the
// platform's login pages: ends it as the stop button would, recorded as
// needing a login. True when it did (GUI thread; a front calls it now and
// then while runs go).
bool end_run_on_login_page(DeskState& desk, Platform platform);

}  // namespace desk
