// The JD scraper with the scripted browser module: shop addresses and the
// sort number, the page readers on small script values (missing members,
// values that are not JSON, review counts that arrive late), the app id and
// page count, and the keyword and shop runs on run workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/common/log_messages.h"
#include "desk/scraping/desk_store.h"
#include "tests/common/wait.h"
#include "config/hosts.h"
#include "tests/common/scripted_module.h"
#include "desk/platforms/jd/jd_scraper.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "desk/platforms/page_scripts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/page_defaults.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/text.h"

using namespace desk;
using namespace std::chrono_literals;

namespace {

// A routine as the page's controls ask for it (the start button's request
// and events), for a worker of its own.
std::function<void()> asThePageAsks(DeskState& desk, Platform platform, RunRoutine routine)
{
    // The lambda keeps desk by reference and copies platform and routine, so the DeskState must
    // outlive the worker. The run's request and events are looked up only when the worker calls
    // the lambda, not when it is built.
    return [&desk, platform, routine] {
        const auto run = run_of(desk, platform);
        routine(run->request, run->events);
    };
}

// A page script as the scrapers hand it to the module: UTF-8, untouched.
std::string scriptText(const char* name) { return page_script(name); }

// Page-state keys for the JD shop id field, the JD delay field and the JD mode tab. Tests set and
// read them through page().
constexpr const char* kShopField = "编辑框_店铺ID";
constexpr const char* kDelayField = "编辑框_延时_京东";
constexpr const char* kModeTab = "选择夹_京东采集选择";

using test_support::waitFor;

// A search-page script value: items of {title, spid, price, commit, dpID}.
std::string searchItem(const std::string& id, const std::string& commit, const std::string& shop = "88")
{
    // Builds the item as raw JSON text, so ids must not contain quotes, and the price is "1"
    // followed by the id. Example: searchItem("11", "200+", "null") gives
    // {"title":"商品11","spid":"11","price":"111","commit":"200+","dpID":"null"}.
    return R"({"title":"商品)" + id + R"(","spid":")" + id + R"(","price":"1)" + id + R"(","commit":")" + commit +
           R"(","dpID":")" + shop + R"("})";
}
// Joins the items with commas under an item array. An empty list gives {"item":[]}, and the first
// flag keeps a comma from leading the array.
std::string itemList(std::initializer_list<std::string> items)
{
    std::string s = R"({"item":[)";
    bool first = true;
    for (const auto& i : items) {
        if (!first)
            s += ",";
        s += i;
        first = false;
    }
    return s + "]}";
}

ProductRow row(const std::string& n, const std::string& id, const std::string& commit, const std::string& shop)
{
    return {n, "商品" + id, "http://item.jd.localhost/" + id + ".html", "1" + id, commit, shop};
}

class JdScraperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Hosts are reset first so no earlier host setting carries over. The shop and item hosts
        // set next are the ones every expected address below is written against.
        config::resetHosts();
        config::setHost(config::kind::time_source, "");
        config::setHost(config::kind::jd_shop, "mall.jd.localhost:8443");
        config::setHost(config::kind::jd_item, "item.jd.localhost");
        // Page defaults come before the tests' own edits. They also give the shop field the id
        // 1000086749, which ShopRunWithoutAppIdEnds loads without setting it.
        init_page_defaults(desk);
        install_product_tables(desk);
        // A delay of 0 keeps runs from pausing between pages.
        // KeywordRunReadsTheDelayBeforeEveryWait changes it during a run.
        page().setText(kDelayField, "0");
        browser = std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 0, 0, "", 0, "jd", 0});
        // Loads, scripts and keys of JD scraping are expected on this browser's frame, which
        // frame() returns.
        desk.of(desk::Platform::Jd).setBrowser(browser, browser->GetHostWindow());
        // Scripts of JD runs never go to the current browser.
        other = std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 0, 0, "", 0, "other", 0});
        desk.setCurrent(other, nullptr);
    }
    void TearDown() override
    {
        flush_log();
        config::resetHosts();
        // Checked after every test: no JD read or run, whichever the test ran, left a script or a
        // key on the current browser.
        EXPECT_TRUE(other->frame()->evaluatedScripts().empty());
        EXPECT_TRUE(other->keyEvents().empty());
    }

    PageState& page() { return desk.of(desk::Platform::Jd).page; }
    ProductTable& table() { return *desk.of(desk::Platform::Jd).table; }
    ScriptedFrame& frame() { return *browser->frame(); }

    // Log lines of the JD page only. Tests compare the whole list or take the lines after a saved
    // size.
    std::vector<std::string> messages() { return test_support::log_messages(page()); }

    DeskState desk;
    std::shared_ptr<ScriptedBrowser> browser, other;
};

}  // namespace

TEST_F(JdScraperTest, ShopAddressesCarryShopIdTwiceAndTheSortNumber)
{
    // The shop id is the only varying part of the index address, and the host comes from SetUp.
    EXPECT_EQ(JdScraper::shop_index_address("1000086749"),
              "https://mall.jd.localhost:8443/index-1000086749.html?from=pc");
    // Sort numbers by sort box index. Index 1 gives 5, the number that appears after the shop ids
    // in the search address below.
    const int numbers[] = {0, 5, 4, 2, 1};
    for (int index = 0; index < 5; ++index) {
        page().setCurrentIndex(kJdSortBox, index);
        EXPECT_EQ(JdScraper(desk).sort_number(), numbers[index]);
    }
    page().setCurrentIndex(kJdSortBox, 1);  // "店铺筛选-销量"
    // Traced: app id 12345, the shop id twice, 0, sort number 5, then 0-0-1, page "1" and 60 give
    // view_search-12345-1000086749-1000086749-0-5-0-0-1-1-60.html.
    EXPECT_EQ(JdScraper::shop_search_address("12345", "1000086749", JdScraper(desk).sort_number(), "1"),
              "https://mall.jd.localhost:8443/view_search-12345-1000086749-1000086749-0-5-0-0-1-1-60.html"
              "?isGlobalSearch=0&other=");
    // Typed shop ids and page-given app ids fill only their own place.
    EXPECT_EQ(JdScraper::shop_index_address("1/../x?y"),
              "https://mall.jd.localhost:8443/index-1%2F..%2Fx%3Fy.html?from=pc");
    // Here '#' becomes %23, the sort number 0 takes the place 5 held above, and "2" takes the page
    // place just before -60.
    EXPECT_EQ(JdScraper::shop_search_address("7#", "9", 0, "2"),
              "https://mall.jd.localhost:8443/view_search-7%23-9-9-0-0-0-0-1-2-60.html?isGlobalSearch=0&other=");
}

TEST_F(JdScraperTest, PageCountIsTheTotalOverSixtyPlusOne)
{
    // The callback answers the total only to the exact page-count script and gives empty text to
    // anything else.
    const std::string script = scriptText("jd_page_count");
    // Integer division, then plus one: 59 gives 0+1=1, 60 gives 1+1=2, 120 gives 2+1=3 even though
    // it divides exactly, and 130 gives 3. Text with no number gives 1. " 61条" still gives 2, so
    // neither the space nor the trailing characters stop the number being read.
    const std::pair<const char*, long> cases[] = {{"0", 1},   {"59", 1},  {"60", 2}, {"130", 3},
                                                  {"120", 3}, {"abc", 1}, {"", 1},   {" 61条", 2}};
    for (const auto& [total, pages] : cases) {
        SCOPED_TRACE(total);
        frame().setAnswerCallback(
            [&](const std::string& s) { return s == script ? std::string(total) : std::string(); });
        // A fresh scraper for each case, so nothing read earlier carries over.
        EXPECT_EQ(JdScraper(desk).page_count(), pages);
    }
}

// A total read from the page bounds the run at 10 000 pages, and the log
// says when the bound cut it short.
TEST_F(JdScraperTest, PageCountIsBoundedWithALogLine)
{
    const std::string script = scriptText("jd_page_count");
    struct Case {
        const char* total;
        long pages;
        bool cut;
    };
    // Worked bounds: 599940/60+1 = 10000 and 599999/60+1 = 9999+1 = 10000 fit exactly, so no log
    // line. 600000/60+1 = 10001 is cut to 10000 and logged, and the 23-digit total is also cut.
    const Case cases[] = {
        {"599940", 10000, false},
        {"599999", 10000, false},
        {"600000", 10000, true},
        {"99999999999999999999999", 10000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        // Lines logged before this case are skipped, so each case checks only what its own
        // page_count logged.
        const std::size_t before = messages().size();
        frame().setAnswerCallback(
            [&](const std::string& s) { return s == script ? std::string(c.total) : std::string(); });
        EXPECT_EQ(JdScraper(desk).page_count(), c.pages);
        const auto lines = messages();
        // The log names the uncut count, computed here the same way from read_leading_number, e.g.
        // 页数10001 for 600000. It is the only new line.
        if (c.cut)
            EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
                      std::vector<std::string>{"页数" + std::to_string(read_leading_number(c.total) / 60 + 1) +
                                               "超出上限，只采集前10000页"});
        else
            EXPECT_EQ(lines.size(), before);
    }
}

TEST_F(JdScraperTest, ShopPageRowsTakeTheShopIdArgument)
{
    const std::string script = scriptText("jd_shop_page");
    // The repeated 11 and the title-only item test counting and missing members. Every dpID is
    // "null", so the shop column can only come from the argument.
    frame().queueAnswer(script, itemList({searchItem("11", "200+", "null"), searchItem("12", "", "null"),
                                          searchItem("11", "200+", "null"), R"({"title":"无价"})"}));
    JdScraper(desk).read_shop_page("1000086749");
    // Four items are read, one duplicate is dropped, and three rows are numbered 1 to 3. The
    // title-only item gets an empty id in its address and an empty price and count, without the
    // "1" prefix of searchItem.
    EXPECT_EQ(table().rows(),
              (std::vector<ProductRow>{row("1", "11", "200+", "1000086749"),
                                       row("2", "12", "", "1000086749"),
                                       {"3", "无价", "http://item.jd.localhost/.html", "", "", "1000086749"}}));
    // Item 12's empty count brings no re-read here, unlike the search page reader.
    EXPECT_EQ(frame().evaluatedScripts(), std::vector<std::string>{script});  // a shop page is never read twice
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【4】重复数据【1】"}));
}

TEST_F(JdScraperTest, PagesWhoseValueIsNotJsonAreReportedAsFailed)
{
    // Empty text, the text undefined and cut-off JSON are all not JSON. Both readers run on each,
    // so the callback answers every script with it.
    for (const char* value : {"", "undefined", "{\"item\":["}) {
        SCOPED_TRACE(value);
        frame().setAnswerCallback([&](const std::string&) { return std::string(value); });
        JdScraper jd(desk);
        jd.read_shop_page("1");
        jd.read_search_page();
    }
    // Valid JSON without items is a page with no products.
    frame().setAnswerCallback([](const std::string&) { return std::string("{}"); });
    JdScraper(desk).read_search_page();
    EXPECT_EQ(table().rowCount(), 0u);
    // Six failure lines: three values times two readers, with no tally for a failed page. The
    // final tally comes from the {} page.
    std::vector<std::string> expected(6, "采集本页数据失败");
    expected.push_back("本次共抓取数据【0】重复数据【0】");
    EXPECT_EQ(messages(), expected);
}

TEST_F(JdScraperTest, SearchPageWaitsForLateReviewCountsThenTakesThemEmpty)
{
    const std::string script = scriptText("jd_search_page");
    // The review counts come with the second read.
    std::vector<std::string> answers = {itemList({searchItem("21", "5000+", "801"), searchItem("22", "", "802")}),
                                        itemList({searchItem("21", "5000+", "801"), searchItem("22", "30", "802")})};
    std::size_t reads = 0;
    // Each evaluation of the search script counts one read, and answers and reads are captured by
    // reference, so reassigning them below changes later reads. std::min keeps returning the last
    // answer once reads passes the list, which the never-ending case relies on.
    frame().setAnswerCallback([&](const std::string& s) {
        return s == script ? answers[std::min(reads++, answers.size() - 1)] : std::string();
    });
    // The first read has item 22 with an empty count, so the scraper reads again. The second
    // read's count 30 is taken, and reads stops at 2.
    JdScraper(desk).read_search_page();
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(table().rows(), (std::vector<ProductRow>{row("1", "21", "5000+", "801"), row("2", "22", "30", "802")}));

    // A count that never comes: a bounded number of re-reads, then the item is taken with an empty count.
    answers = {itemList({searchItem("23", "", "803")})};
    // Reset so the count covers only the next call; the single item's count stays empty on every
    // read.
    reads = 0;
    const auto start = std::chrono::steady_clock::now();
    JdScraper(desk).read_search_page();
    // Only a lower bound: each re-read waits review_reread_wait_ms, so the call takes at least
    // review_rereads times that.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(JdScraper::review_rereads * JdScraper::review_reread_wait_ms));
    // One first read plus review_rereads re-reads, after which the item is kept with an empty
    // count.
    EXPECT_EQ(reads, 1u + JdScraper::review_rereads);
    // Row index 2 is the third row: the table keeps the first call's two rows, and numbering
    // continues at 3.
    EXPECT_EQ(table().row(2), row("3", "23", "", "803"));
    // One tally per read_search_page call, not per read; the re-reads add no lines.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"本次共抓取数据【2】重复数据【0】", "本次共抓取数据【1】重复数据【0】"}));
}

TEST_F(JdScraperTest, ReReadThatFailsKeepsTheFirstRead)
{
    const std::string script = scriptText("jd_search_page");
    int reads = 0;
    frame().setAnswerCallback([&](const std::string& s) {
        if (s != script)
            return std::string();
        // Only the first read has items. The re-read gets empty text, which is not JSON.
        return ++reads == 1 ? itemList({searchItem("31", "", "9")}) : std::string();
    });
    JdScraper(desk).read_search_page();
    // Exactly two reads: a failed re-read ends the re-reading instead of using up review_rereads.
    EXPECT_EQ(reads, 2);
    // The first read's item is kept with its empty count, and no failure line is logged for the
    // re-read.
    EXPECT_EQ(table().rows(), (std::vector<ProductRow>{row("1", "31", "", "9")}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【1】重复数据【0】"}));
}

TEST_F(JdScraperTest, AppIdIsKeptEitherWayAndLogged)
{
    const std::string script = scriptText("jd_app_id");
    // Queued answers are used in order, one per evaluation: the first fetch gets 12345, the second
    // gets empty text.
    frame().queueAnswer(script, "12345");
    frame().queueAnswer(script, "");
    JdScraper found(desk);
    // fetch_app_id first loads the shop's index address, then evaluates the app-id script there.
    // Non-empty text gives true and is kept.
    EXPECT_TRUE(found.fetch_app_id("1000086749"));
    EXPECT_EQ(found.app_id(), "12345");
    JdScraper missing(desk);
    // Empty text gives false, leaves app_id empty and logs the failure line.
    EXPECT_FALSE(missing.fetch_app_id("42"));
    EXPECT_EQ(missing.app_id(), "");
    EXPECT_EQ(frame().loadedUrls(),
              (std::vector<std::string>{"https://mall.jd.localhost:8443/index-1000086749.html?from=pc",
                                        "https://mall.jd.localhost:8443/index-42.html?from=pc"}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"获取店铺appid成功：12345", "获取店铺appid失败，请稍后重试！"}));
}

TEST_F(JdScraperTest, ShopRunWalksEveryPageInTheChosenOrder)
{
    // 60 products: two pages, the second one read like any other.
    page().setCurrentIndex(kJdSortBox, 1);
    page().setText(kShopField, "1000086749");
    const std::string appId = scriptText("jd_app_id"), count = scriptText("jd_page_count"),
                      shop = scriptText("jd_shop_page");
    // Answers depend on both the script and the frame's current address, so each script works only
    // on the page the run should have loaded. The app id comes from an index page, the count from
    // a search page, and each shop page is matched by its page-number suffix.
    frame().setAnswerCallback([&](const std::string& s) -> std::string {
        const std::string url = frame().GetURL().value_or(std::string());
        if (s == appId && url.find("/index-") != std::string::npos)
            return "777";
        // A total of 60 gives 60/60+1 = 2 pages.
        if (s == count && url.find("view_search") != std::string::npos)
            return "60";
        if (s == shop && url.find("-1-1-60.html") != std::string::npos)
            return itemList({searchItem("41", "10", "null"), searchItem("42", "20", "null")});
        // Page 2 repeats 42, which the table counts as a duplicate.
        if (s == shop && url.find("-1-2-60.html") != std::string::npos)
            return itemList({searchItem("42", "20", "null"), searchItem("43", "30", "null")});
        return {};
    });
    RunWorker worker(asThePageAsks(desk, Platform::Jd, jd_run_routines(desk).shopRun));
    // The shop id shown is the field's text when the run started.
    ASSERT_TRUE(waitFor([&] { return frame().loadedUrls().size() >= 2; }, 12000ms));
    page().setText(kShopField, "999");
    ASSERT_TRUE(worker.waitFinished(20000ms));

    // App id 777, the shop id twice, sort number 5 from sort box index 1, then the page number.
    const std::string base = "https://mall.jd.localhost:8443/view_search-777-1000086749-1000086749-0-5-0-0-1-";
    // Only three loads: the page count is read at page 1's address, so page 1 is not loaded again,
    // and the 999 edit reaches no address.
    EXPECT_EQ(frame().loadedUrls(),
              (std::vector<std::string>{
                  "https://mall.jd.localhost:8443/index-1000086749.html?from=pc",
                  base + "1-60.html?isGlobalSearch=0&other=", base + "2-60.html?isGlobalSearch=0&other="}));
    // Eight events over two pages, so each scroll step sends four key events.
    EXPECT_EQ(browser->keyEvents().size(), 8u);  // one scroll step per page
    EXPECT_EQ(table().rows(),
              (std::vector<ProductRow>{row("1", "41", "10", "1000086749"), row("2", "42", "20", "1000086749"),
                                       row("3", "43", "30", "1000086749")}));
    // Each page's announcement comes before its tally, page 2's tally shows the duplicate, and the
    // finish line comes last.
    EXPECT_EQ(messages(), (std::vector<std::string>{"获取店铺appid成功：777", "整站商品页数：2 正在采集第1页",
                                                    "本次共抓取数据【2】重复数据【0】", "整站商品页数：2 正在采集第2页",
                                                    "本次共抓取数据【2】重复数据【1】", "采集所有商品完成！"}));
}

TEST_F(JdScraperTest, ShopRunWithoutAppIdEnds)
{
    // No answer callback is set, so every script answers empty text and the app-id step fails. The
    // shop id is the one left by the page defaults.
    RunWorker worker(asThePageAsks(desk, Platform::Jd, jd_run_routines(desk).shopRun));
    ASSERT_TRUE(worker.waitFinished(10000ms));
    EXPECT_EQ(frame().loadedUrls(),
              std::vector<std::string>{"https://mall.jd.localhost:8443/index-1000086749.html?from=pc"});
    // The run ends after the app-id script alone, with no count script, no shop page script and no
    // search address.
    EXPECT_EQ(frame().evaluatedScripts(), std::vector<std::string>{scriptText("jd_app_id")});
    EXPECT_EQ(messages(), std::vector<std::string>{"获取店铺appid失败，请稍后重试！"});
}

TEST_F(JdScraperTest, KeywordRunClicksScrollsAndReadsUntilStopped)
{
    const std::string search = scriptText("jd_search_page"), next = scriptText("jd_next_page");
    std::atomic<int> clicks{0};
    // The next-page script only counts a click. The search script's answer depends on whether a
    // click has happened yet.
    frame().setAnswerCallback([&](const std::string& s) -> std::string {
        if (s == next) {
            ++clicks;
            return {};
        }
        if (s != search)
            return {};
        // Page 2 after the first click; later clicks bring no new page.
        return clicks == 0 ? itemList({searchItem("51", "1", "601"), searchItem("52", "2", "602")})
                           : itemList({searchItem("53", "3", "603")});
    });
    // Through start_run, as the start button does. With the mode tab as the page defaults left it,
    // this runs the keyword routine, as the search and next scripts show.
    start_run(desk, Platform::Jd, jd_run_routines(desk));
    // Three tallies mean three pages read. The run keeps clicking until stopped, so it is stopped
    // here.
    ASSERT_TRUE(waitFor([&] { return messages().size() >= 3; }));
    EXPECT_TRUE(stop_run(desk, Platform::Jd));
    // The worker is waited for, so scripts and rows are read only after the run has ended.
    ASSERT_TRUE(desk.of(desk::Platform::Jd).worker->waitFinished(5000ms));

    const auto scripts = frame().evaluatedScripts();
    ASSERT_GE(scripts.size(), 5u);
    // Only the first five scripts are fixed: read, click, read, click, read. More may follow
    // before the stop takes hold.
    EXPECT_EQ((std::vector<std::string>(scripts.begin(), scripts.begin() + 5)),
              (std::vector<std::string>{search, next, search, next, search}));
    EXPECT_EQ(table().rows(), (std::vector<ProductRow>{row("1", "51", "1", "601"), row("2", "52", "2", "602"),
                                                       row("3", "53", "3", "603")}));
    const auto lines = messages();
    // The third page repeats 53, so its tally is one read and one duplicate, and no fourth row
    // appears.
    EXPECT_EQ((std::vector<std::string>(lines.begin(), lines.begin() + 3)),
              (std::vector<std::string>{"本次共抓取数据【2】重复数据【0】", "本次共抓取数据【1】重复数据【0】",
                                        "本次共抓取数据【1】重复数据【1】"}));
    // At least two scroll steps of four key events each.
    EXPECT_GE(browser->keyEvents().size(), 8u);
}

TEST_F(JdScraperTest, KeywordRunReadsTheDelayBeforeEveryWait)
{
    const std::string search = scriptText("jd_search_page"), next = scriptText("jd_next_page");
    std::atomic<int> reads{0}, clicks{0};
    // The first search read sets the delay to a value far longer than the test waits. The wait
    // after page 1 uses it only if the delay is read after the page, not once at the start of the
    // run.
    frame().setAnswerCallback([&](const std::string& s) -> std::string {
        if (s == next)
            ++clicks;
        if (s != search)
            return {};
        // An edit made while the first page is read governs the wait after it.
        if (++reads == 1)
            page().setText(kDelayField, "600000");
        return itemList({searchItem("61", "1", "1")});
    });
    RunWorker worker(asThePageAsks(desk, Platform::Jd, jd_run_routines(desk).keywordRun));
    // One tally means page 1 has been read and the wait after it has begun.
    ASSERT_TRUE(waitFor([&] { return messages().size() == 1; }));
    std::this_thread::sleep_for(1500ms);
    // No click within 1.5 s shows the run is waiting with the edited delay, not the 0 set in
    // SetUp.
    EXPECT_EQ(clicks.load(), 0);
    worker.stop();
    ASSERT_TRUE(worker.waitFinished(5000ms));  // a stop ends the wait at once
    // Still one read: the stopped run did not go on to another page.
    EXPECT_EQ(reads.load(), 1);
}
