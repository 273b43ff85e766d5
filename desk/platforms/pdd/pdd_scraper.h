#pragma once
// The Pinduoduo scraper: reads captured search and shop goods responses and
// the page list of a search page into the Pinduoduo table, and drives the
// keyword and shop runs (the data itself arrives by capture).
#include <string>

#include "desk/browser/browser.h"
#include "desk/scraping/run_control.h"

namespace desk {

struct DeskState;
struct PlatformState;

class PddScraper {
public:
    // Bound to the Pinduoduo platform browser as it is now, doing what the
    // request asks and reporting through the events.
    PddScraper(DeskState& desk, RunRequest request, RunEvents events);
    PddScraper(DeskState& desk, const ActiveRun& run);
    // The same for the Pinduoduo run going now (run_of).
    explicit PddScraper(DeskState& desk);

    // kind 0: a search response; kind 1: a shop goods response. body is
    // the captured body in UTF-8. Other kinds are ignored.
    void read_data_response(int kind, const std::string& body);

    // Waits 5000 ms, then reads the products the current browser's search
    // page was delivered with.
    void read_page_list();

    // The runs (on the run worker). The keyword run never returns; the shop
    // run returns once a shop goods response said has_more false.
    void keyword_run();
    void shop_run();

    // The shop page address for a shop id.
    static std::string shop_page_address(const std::string& shopId);

    // The browser the runs read the page list from and scroll: the current
    // browser while it belongs to the Pinduoduo page (its own view, or a
    // popup opened from it), else the Pinduoduo platform browser. Another
    // platform's page the user turns to never gets a Pinduoduo run's keys.
    BrowserRef run_browser() const;

private:
    void read_search_response(const std::string& body);
    void read_shop_goods_response(const std::string& body);

    DeskState& desk_;
    PlatformState& pdd_;
    BrowserRef browser_;
    RunRequest request_;
    RunEvents events_;
};

// The routines the Pinduoduo start button runs: keyword run, shop run and the
// login save beside them.
RunRoutines pdd_run_routines(DeskState& desk);

// The capture receiver for Pinduoduo responses (its CaptureReceivers entry).
void pdd_read_data_response(DeskState& desk, int kind, const std::string& body);

}  // namespace desk
