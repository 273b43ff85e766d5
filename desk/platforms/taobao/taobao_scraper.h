#pragma once
// The Taobao scraper. Products come from two roads: the page-list scripts
// evaluated in the Taobao browser (first page of a keyword run, every page of
// a shop run) and the captured data responses (search paging, H5 recommend).
//
// Wiring:
//   start_run(desk, request, taobao_run_routines(desk), events);
//   receivers[Platform::Taobao] = taobao_capture_receiver(desk);
#include <functional>
#include <string>

#include "desk/browser/browser.h"
#include "desk/scraping/run_control.h"

namespace desk {

struct DeskState;
struct PlatformState;

class TaobaoScraper {
public:
    // Binds to the Taobao platform browser as it is now, doing what the
    // request asks and reporting through the events.
    TaobaoScraper(DeskState& desk, RunRequest request, RunEvents events);
    TaobaoScraper(DeskState& desk, const ActiveRun& run);
    // The same for the Taobao run going now (run_of).
    explicit TaobaoScraper(DeskState& desk);

    // mode 0: the search-list script, 1: the shop-list script. Adds the
    // listed products and writes the batch tally (or the failure line).
    void read_page_list(int mode);
    // Shop pages: tells the run the page the counter shows and its total.
    void read_page_shown();
    // kind 1: search paging response, 0: H5 recommend response; body in UTF-8.
    void read_data_response(int kind, const std::string& body);
    // Loads the store host's shop search page for the appUid.
    void open_shop(const std::string& appUid);

private:
    PlatformState& state_;
    BrowserRef browser_;
    RunRequest request_;
    RunEvents events_;
};

// The two runs; each sets taobao_running itself.
RunOutcome taobao_keyword_run(DeskState& desk, const RunRequest& request, const RunEvents& events);
RunOutcome taobao_shop_run(DeskState& desk, const RunRequest& request, const RunEvents& events);
RunRoutines taobao_run_routines(DeskState& desk);

// The capture receiver: a fresh TaobaoScraper per response.
void taobao_read_data_response(DeskState& desk, int kind, const std::string& body);
std::function<void(int, const std::string&)> taobao_capture_receiver(DeskState& desk);

// The exact scripts the runs use (UTF-8 source, ASCII text).
std::string taobao_search_list_script();  // advertising-click host filled in from the configuration
std::string taobao_shop_list_script();
std::string taobao_shop_address_script();
std::string taobao_page_count_script();
std::string taobao_page_shown_script();
std::string taobao_next_page_script();
std::string taobao_shop_next_page_script();

}  // namespace desk
