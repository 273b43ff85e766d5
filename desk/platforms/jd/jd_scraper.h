#pragma once
// The JD scraper: reads products from JD's result and shop search pages with
// page scripts, pages on by clicking (keyword run) or by address (shop run).
#include <cstdint>
#include <functional>
#include <string>

#include "desk/browser/browser.h"
#include "desk/scraping/run_control.h"

namespace desk {

struct DeskState;
struct PlatformState;

class JdScraper {
public:
    // Bound to the JD platform browser as it is now, doing what the request
    // asks and reporting through the events.
    JdScraper(DeskState& desk, RunRequest request, RunEvents events);
    JdScraper(DeskState& desk, const ActiveRun& run);
    // The same for the JD run going now (run_of).
    explicit JdScraper(DeskState& desk);

    // Loads the shop index page, waits 5000 ms and reads the app id. True
    // when one was found; the text read is kept either way.
    bool fetch_app_id(const std::string& shopId);
    // Waits 3000 ms, then loads the shop search page (in the request's sort).
    void load_shop_page(const std::string& page, const std::string& shopId);
    // Shop search pages: the product total / 60 + 1.
    long page_count();
    void read_shop_page(const std::string& shopId);
    void read_search_page();
    void click_next_page();

    // Never returns: ends with its stop.
    void keyword_run();
    // Reads the request's shop from its resume page on (a continued run
    // starts where the last one stopped). ShopNotFound without an app id.
    RunOutcome shop_run();

    const std::string& app_id() const { return appId_; }

    // Addresses of the shop pages.
    static std::string shop_index_address(const std::string& shopId);
    static std::string shop_search_address(const std::string& appId, const std::string& shopId, int sortNumber,
                                           const std::string& page);
    // The sort number of the request's sort choice.
    int sort_number() const;

    // How often read_search_page reads a page again while a review count is
    // still empty, and the wait before each read.
    static constexpr int review_rereads = 5;
    static constexpr std::int64_t review_reread_wait_ms = 1000;

private:
    std::int64_t delay() const;
    void read_page(const std::string& script, const std::string* shopId);

    PlatformState& jd_;
    BrowserRef browser_;
    RunRequest request_;
    RunEvents events_;
    std::string appId_;
};

// The routines the JD start button runs (keyword run and shop run).
RunRoutines jd_run_routines(DeskState& desk);

}  // namespace desk
