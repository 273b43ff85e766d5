#pragma once
// The 1688 scraper. Every row comes from a captured data response (premium
// offer list, shop data); the runs only make the page fetch them: the keyword
// run reloads, scrolls and clicks on through the result, the shop run opens
// the shop's offer list and clicks through its pages.
//
// Wiring:
//   start_run(desk, request, a1688_run_routines(desk), events);
//   receivers[Platform::A1688] = a1688_capture_receiver(desk);
#include <cstdint>
#include <functional>
#include <string>

#include "desk/browser/browser.h"
#include "desk/scraping/run_control.h"

namespace desk {

struct DeskState;
struct PlatformState;

class Scraper1688 {
public:
    // Binds to the 1688 platform browser as it is now, doing what the
    // request asks and reporting through the events.
    Scraper1688(DeskState& desk, RunRequest request, RunEvents events);
    Scraper1688(DeskState& desk, const ActiveRun& run);
    // The same for the 1688 run going now (run_of).
    explicit Scraper1688(DeskState& desk);

    // kind 0: premium offer list (already re-wrapped by the capture router),
    // 1: shop data response; body in UTF-8. Always writes the batch tally.
    void read_data_response(int kind, const std::string& body);
    // Loads https://<shopId>.<shop domain>/page/offerlist.htm.
    void open_offer_list(const std::string& shopId);
    // Ctrl+End (scroll_step) and Ctrl+Home, each after waiting delayMs.
    void scroll_step(std::int64_t delayMs);
    void scroll_top_step(std::int64_t delayMs);
    void click_next_page();
    void reload_page();

private:
    DeskState& desk_;
    PlatformState& state_;
    BrowserRef browser_;
    RunRequest request_;
    RunEvents events_;
};

RunOutcome a1688_keyword_run(DeskState& desk, const RunRequest& request, const RunEvents& events);
RunOutcome a1688_shop_run(DeskState& desk, const RunRequest& request, const RunEvents& events);
RunRoutines a1688_run_routines(DeskState& desk);

// The capture receiver: a fresh Scraper1688 per response.
void a1688_read_data_response(DeskState& desk, int kind, const std::string& body);
std::function<void(int, const std::string&)> a1688_capture_receiver(DeskState& desk);

// The exact click scripts the runs use.
std::string a1688_next_page_script();
std::string a1688_shop_next_page_script();

}  // namespace desk
