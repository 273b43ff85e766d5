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
    // Bound to the JD platform browser as it is now.
    explicit JdScraper(DeskState& desk);

    // Loads the shop index page, waits 5000 ms and reads the app id. True
    // when one was found; the text read is kept either way.
    bool fetch_app_id(const std::string& shopId);
    // Waits 3000 ms, then loads the shop search page (sort from the sort box).
    void load_shop_page(const std::string& page, const std::string& shopId);
    // Shop search pages: the product total / 60 + 1.
    long page_count();
    void read_shop_page(const std::string& shopId);
    void read_search_page();
    void click_next_page();

    void keyword_run();
    // Reads the shop's pages from firstPage on (a continued run starts where
    // the last one stopped); pageBegun hears of each page as it is begun.
    void shop_run(long firstPage = 1, const std::function<void(long)>& pageBegun = {});

    const std::string& app_id() const { return appId_; }

    // Addresses of the shop pages.
    static std::string shop_index_address(const std::string& shopId);
    static std::string shop_search_address(const std::string& appId, const std::string& shopId, int sortNumber,
                                           const std::string& page);
    // The sort number of the sort box's selected item.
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
    std::string appId_;
};

// The routines the JD start button runs (keyword run and shop run).
RunRoutines jd_run_routines(DeskState& desk);

}  // namespace desk
