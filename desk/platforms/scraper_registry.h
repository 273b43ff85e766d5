#pragma once
// The four platform scrapers as the rest of the desk uses them: the run
// routines a start button starts and the receivers captured bodies go to.
#include "desk/scraping/capture_router.h"
#include "desk/scraping/run_control.h"

namespace desk {

struct DeskState;

// The keyword and shop runs of a platform (and, for Pinduoduo, the login
// save that starts beside every run). The desk state must outlive them.
RunRoutines run_routines(DeskState& desk, Platform platform);

// Where the capture router hands captured bodies.
CaptureReceivers capture_receivers(DeskState& desk);

}  // namespace desk
