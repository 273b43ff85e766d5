/*
 * Reads JD products into the JD platform's rows by running page scripts in the JD browser and
 * parsing their JSON, with one BatchTally per page read. A keyword run reads the open result page,
 * then clicks on and reads again without end. A shop run first reads the shop's app id from its
 * index page, then loads the shop search page by address. It takes the page count from that page
 * and reads each page from the resume page on. Delay and sort are read from the request at each
 * use, so edits made during a run apply to what comes after.
 */
#include "desk/platforms/jd/jd_scraper.h"

#include <algorithm>
#include <climits>

#include "config/hosts.h"
#include "desk/scraping/product_table.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/scraping/product_rows.h"
#include "desk/platforms/page_scripts.h"
#include "desk/core/desk_state.h"
#include "support/json.h"
#include "support/text.h"

namespace desk {
namespace {

std::string itemPath(long i) { return "item[" + std::to_string(i) + "]"; }

// True if any item lacks a review count. A result with no items gives false, so it is never read
// again.
bool hasEmptyReviewCount(const support::JsonDocument& doc)
{
    const long n = doc.count("item");
    for (long i = 0; i < n; ++i)
        if (doc.getText(itemPath(i) + ".commit").empty())
            return true;
    return false;
}

}  // namespace

JdScraper::JdScraper(DeskState& desk, RunRequest request, RunEvents events)
    : jd_(desk.of(Platform::Jd)),
      browser_(desk.of(Platform::Jd).browser()),
      request_(std::move(request)),
      events_(std::move(events))
{}

JdScraper::JdScraper(DeskState& desk, const ActiveRun& run) : JdScraper(desk, run.request, run.events) {}

// Needs a JD run going, because run_of's result is dereferenced.
JdScraper::JdScraper(DeskState& desk) : JdScraper(desk, *run_of(desk, Platform::Jd)) {}

// Read before every wait: an edit of the delay during a run governs the waits still to come.
// Each wait is paced as the platform's pacing says.
std::int64_t JdScraper::delay() const { return request_.waitFor(request_.delay()); }

std::string JdScraper::shop_index_address(const std::string& shopId)
{
    return "https://" + config::host(config::kind::jd_shop) + "/index-" + support::percentEncode(shopId) +
           ".html?from=pc";
}

std::string JdScraper::shop_search_address(const std::string& appId, const std::string& shopId, int sortNumber,
                                           const std::string& page)
{
    const std::string shop = support::percentEncode(shopId);
    // The shop id fills two slots of the path, and every caller-supplied part is percent-encoded.
    // For example, app 12, shop 34, sort 5 and page 2 end in -12-34-34-0-5-0-0-1-2-60.html.
    return "https://" + config::host(config::kind::jd_shop) + "/view_search-" + support::percentEncode(appId) + "-" +
           shop + "-" + shop + "-0-" + std::to_string(sortNumber) + "-0-0-1-" + support::percentEncode(page) +
           "-60.html?isGlobalSearch=0&other=";
}

int JdScraper::sort_number() const
{
    const auto& choices = jd_sort_choices();
    const int index = request_.sortNow();
    // An index outside the choices falls back to the first choice's number, so index 7 gives 0,
    // while index 1 gives 5.
    if (index < 0 || index >= static_cast<int>(choices.size()))
        return choices.empty() ? 0 : choices.front().number;
    return choices[static_cast<std::size_t>(index)].number;
}

bool JdScraper::fetch_app_id(const std::string& shopId)
{
    loadUrl(browser_, shop_index_address(shopId));
    pause_pumping(5000);
    appId_ = evaluateScript(browser_, page_script("jd_app_id"));
    // A text without a leading non-zero number fails this check.
    if (read_leading_number(appId_) != 0) {
        events_.log(support::toGbk("获取店铺appid成功：" + appId_));
        return true;
    }
    events_.log(support::toGbk("获取店铺appid失败，请稍后重试！"));
    return false;
}

void JdScraper::load_shop_page(const std::string& page, const std::string& shopId)
{
    pause_pumping(3000);
    // Read at every load: a change of the sort during a run orders the pages still to come.
    loadUrl(browser_, shop_search_address(appId_, shopId, sort_number(), page));
}

long JdScraper::page_count()
{
    // The page script's text is read as a leading number, which is the product total.
    const std::int64_t total = read_leading_number(evaluateScript(browser_, page_script("jd_page_count")));
    // The shop's own count ("共T条记录"), to tell a run that read less than it lists.
    StatedResults stated;
    stated.products = static_cast<long>(std::clamp<std::int64_t>(total, 0, LONG_MAX));
    events_.stated(stated);
    // For example, 125 products give 125 / 60 + 1 = 3 pages before bounded_page_count limits them.
    return static_cast<long>(bounded_page_count(events_, total / 60 + 1));
}

void JdScraper::click_next_page() { evaluateScript(browser_, page_script("jd_next_page")); }

void JdScraper::read_shop_page(const std::string& shopId) { read_page("jd_shop_page", &shopId); }

void JdScraper::read_search_page() { read_page("jd_search_page", nullptr); }

void JdScraper::read_page(const std::string& script, const std::string* shopId)
{
    support::JsonDocument doc(support::TextEncoding::Utf8);
    // A failed parse logs and returns before events_.rows, so such a page reports no tally.
    if (!doc.parse(evaluateScript(browser_, page_script(script)))) {
        events_.log(support::toGbk("采集本页数据失败"));
        return;
    }
    // Only search pages (no shopId) are read again; shop pages are taken as first read.
    if (!shopId) {
        // Review counts may appear after the rest of the result page: read the
        // page again a few times, then take what it shows.
        for (int i = 0; i < review_rereads && hasEmptyReviewCount(doc); ++i) {
            // At most review_rereads rereads, each after review_reread_wait_ms: with 5 and 1000,
            // up to 5 s more per page.
            pause_pumping(review_reread_wait_ms);
            support::JsonDocument again(support::TextEncoding::Utf8);
            if (!again.parse(evaluateScript(browser_, page_script(script))))
                break;  // keep the read that worked
            doc = std::move(again);
        }
    }

    const long n = doc.count("item");
    BatchTally tally;
    tally.products = n;
    for (long i = 0; i < n; ++i) {
        const std::string p = itemPath(i);
        ProductRecord record;
        record.title = doc.getText(p + "['title']");
        record.productId = doc.getText(p + "['spid']");
        record.price = doc.getText(p + "['price']");
        record.sales = doc.getText(p + ".commit");
        // Shop rows all carry the run's shop id; search rows carry the shop id each item gives.
        record.shopId = shopId ? support::toUtf8(*shopId) : doc.getText(p + "['dpID']");
        add_product_and_pause(jd_, record, tally);
    }
    events_.rows(tally.products, tally.duplicates);
}

void JdScraper::keyword_run()
{
    read_search_page();
    // No page counter and no end: a click that brings no new page reads the
    // same page again, as duplicates.
    for (;;) {
        pause_pumping(delay());
        click_next_page();
        scroll_step(browser_, delay());
        pause_pumping(delay());
        read_search_page();
    }
}

RunOutcome JdScraper::shop_run()
{
    // The shop as the run starts: the rows all carry this one.
    const std::string shopId = request_.targetNow();
    if (!fetch_app_id(shopId))
        return RunOutcome::ShopNotFound;
    // A resume page of 0 or less starts at page 1.
    const long firstPage = std::max(1L, request_.resumePage);
    // The first page is loaded before the count, because page_count reads it from the loaded page;
    // the loop then skips reloading it.
    load_shop_page(std::to_string(firstPage), shopId);
    pause_pumping(delay());
    const long pages = page_count();
    // When the count is below the first page, no page is read and the run still ends Finished.
    for (long page = firstPage; page <= pages; ++page) {
        const std::string number = std::to_string(page);
        if (page != firstPage)
            load_shop_page(number, shopId);
        events_.page(page, pages);
        events_.log(support::toGbk("整站商品页数：") + std::to_string(pages) + support::toGbk(" 正在采集第") + number +
                    support::toGbk("页"));
        scroll_step(browser_, delay());
        pause_pumping(delay());
        read_shop_page(shopId);
    }
    events_.log(support::toGbk("采集所有商品完成！"));
    return RunOutcome::Finished;
}

RunRoutines jd_run_routines(DeskState& desk)
{
    RunRoutines routines;
    // Finished is returned only if keyword_run returns, which its endless loop never does.
    routines.keywordRun = [&desk](const RunRequest& request, const RunEvents& events) {
        JdScraper(desk, request, events).keyword_run();
        return RunOutcome::Finished;
    };
    routines.shopRun = [&desk](const RunRequest& request, const RunEvents& events) {
        return JdScraper(desk, request, events).shop_run();
    };
    return routines;
}

}  // namespace desk
