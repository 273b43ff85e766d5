/*
 * Routes each platform to its scraper's run routines, and lists which platforms' captured bodies
 * go to which receiver.
 */
#include "desk/platforms/scraper_registry.h"

#include "desk/platforms/a1688/scraper_1688.h"
#include "desk/platforms/jd/jd_scraper.h"
#include "desk/platforms/pdd/pdd_scraper.h"
#include "desk/platforms/taobao/taobao_scraper.h"
#include "desk/core/desk_state.h"

namespace desk {

RunRoutines run_routines(DeskState& desk, Platform platform)
{
    switch (platform) {
    case Platform::Pdd: return pdd_run_routines(desk);
    case Platform::Jd: return jd_run_routines(desk);
    case Platform::Taobao: return taobao_run_routines(desk);
    case Platform::A1688: return a1688_run_routines(desk);
    }
    // Reached only for a value outside the four named cases, and returns empty routines.
    return {};
}

CaptureReceivers capture_receivers(DeskState& desk)
{
    // JD has no entry in this list. The Pinduoduo receiver builds a fresh PddScraper for every
    // body it is handed.
    return {
        {Platform::Pdd, [&desk](int kind, const std::string& body) { pdd_read_data_response(desk, kind, body); }},
        {Platform::Taobao, taobao_capture_receiver(desk)},
        {Platform::A1688, a1688_capture_receiver(desk)},
    };
}

}  // namespace desk
