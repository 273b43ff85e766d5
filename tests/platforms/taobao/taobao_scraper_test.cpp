/*
 * Tests the taobao scraper against a scripted browser frame, where queued script answers stand in
 * for what the page returns. Each test then checks table rows, the page's log lines, loaded
 * addresses and executed click scripts. Page-list reads, captured response bodies, shop-page
 * addresses and whole runs started through start_run are covered. The cases include malformed
 * input, a page-count bound, and the running flag and button states around a run's end and a stop.
 * The fixture maps the item, store and ad-click hosts to localhost names, so addresses compare as
 * exact strings.
 */
#include <gtest/gtest.h>

#include "tests/common/wait.h"

#include <chrono>
#include <thread>

#include "desk/scraping/desk_store.h"
#include "tests/common/log_messages.h"
#include "tests/common/scraper_fixture.h"
#include "config/hosts.h"
#include "tests/common/scripted_module.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "desk/core/page_defaults.h"
#include "desk/platforms/taobao/taobao_scraper.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/text.h"

using namespace desk;
using namespace std::chrono_literals;

namespace {

// Object names of the taobao page controls that these tests write to directly.
const char* const shopField = "编辑框_店铺ID_淘宝";
const char* const delayField = "编辑框_延时_淘宝";
const char* const modeTab = "选择夹_淘宝采集选择";

// Text given to the page fields and to open_shop is GBK, so UTF-8 literals go through this first.
std::string gbk(std::string_view utf8) { return support::toGbk(utf8); }

std::vector<std::string> logMessages(const PageState& page) { return test_support::log_messages(page); }

using test_support::tally;

using Cells = std::vector<std::string>;

class TaobaoScraperTest : public test_support::ScraperFixture {
protected:
    TaobaoScraperTest()
        : ScraperFixture(Platform::Taobao,
                         {{config::kind::taobao_item, "item.taobao.com.localhost"},
                          {config::kind::taobao_store, "store.taobao.com.localhost"},
                          {config::kind::taobao_ad_click, "click.taobao.com.localhost"}},
                         "https://s.tb.localhost/", "tb")
    {}

    // Expected product link for an id: the rows point at the item host whichever member the id
    // came from.
    std::string link(const std::string& id) { return "https://item.taobao.com.localhost/item.htm?id=" + id; }
    // Tab 0 starts a keyword run and tab 1 a shop run, as the tests below use them.
    void startRun(int tab) { ScraperFixture::startRun(tab, "0", taobao_run_routines(desk)); }
    bool waitRun() { return state().worker->waitFinished(60s); }
};

// Four elements: the third repeats the first (101), and the fourth has only a spid. This gives
// three rows and tally(4, 1).
const char* const searchListAnswer = R"({"item":[
 {"title":"蓝色 T恤","spid":"101","price":"19.90","commit":"300+人付款","dpID":"9001"},
 {"title":"红色 T恤","spid":"102","price":"29.00","commit":"","dpID":"9002"},
 {"title":"蓝色 T恤","spid":"101","price":"19.90","commit":"300+人付款","dpID":"9001"},
 {"spid":"103"}]})";

}  // namespace

TEST_F(TaobaoScraperTest, SearchListAddsItsItemsAndTallies)
{
    const std::string script = taobao_search_list_script();
    // The advertising-click host is filled in, quoted, from the configuration.
    EXPECT_NE(script.find("'click.taobao.com.localhost'"), std::string::npos);
    EXPECT_EQ(script.find("%AD_CLICK_HOST%"), std::string::npos);
    // The queued answer is returned when this exact script text is evaluated.
    frame()->queueAnswer(script, searchListAnswer);

    // Argument 0 reads with the search-list script; 1 reads with the shop-list script, as the next
    // test pairs them.
    TaobaoScraper(desk).read_page_list(0);

    ASSERT_EQ(table().rowCount(), 3u);
    EXPECT_EQ(row(0), (Cells{"1", "蓝色 T恤", link("101"), "19.90", "300+人付款", "9001"}));
    // Page-list sales are taken as they are; an empty one stays empty.
    EXPECT_EQ(row(1), (Cells{"2", "红色 T恤", link("102"), "29.00", "", "9002"}));
    // Missing members read as empty text.
    EXPECT_EQ(row(2), (Cells{"3", "", link("103"), "", "", ""}));
    // A single tally line, with 4 elements read and 1 duplicate.
    EXPECT_EQ(log(), (std::vector<std::string>{tally(4, 1)}));
    // Only the list script ran; reading a page list evaluates nothing else.
    EXPECT_EQ(frame()->evaluatedScripts(), (std::vector<std::string>{script}));
}

TEST_F(TaobaoScraperTest, ShopListRowsCarryTheShopFieldAndTitlesAreNotCleaned)
{
    // For a shop-list read the shop column comes from the shop field, not from the element's dpID
    // "x".
    state().page.setText(shopField, gbk("店铺 77"));
    frame()->queueAnswer(
        taobao_shop_list_script(),
        R"({"item":[{"title":"<span class=H>a</span>","spid":"5","price":"1","commit":"2","dpID":"x"}]})");

    TaobaoScraper(desk).read_page_list(1);

    EXPECT_EQ(row(0), (Cells{"1", "<span class=H>a</span>", link("5"), "1", "2", "店铺 77"}));
    EXPECT_EQ(log(), (std::vector<std::string>{tally(1, 0)}));
}

TEST_F(TaobaoScraperTest, PageListThatIsNotJsonLogsTheFailure)
{
    // Empty text, non-JSON and truncated JSON must each log the same failure line and add no rows.
    for (const char* answer : {"", "not json", "{\"item\":["}) {
        SCOPED_TRACE(answer);
        frame()->queueAnswer(taobao_search_list_script(), answer);
        TaobaoScraper(desk).read_page_list(0);
        frame()->queueAnswer(taobao_search_list_script(), "");  // next call: empty
    }
    EXPECT_EQ(table().rowCount(), 0u);
    EXPECT_EQ(log(), (std::vector<std::string>(3, "采集首页数据失败！")));

    // No browser at all reads like a failed script.
    state().setBrowser(nullptr, nullptr);
    TaobaoScraper(desk).read_page_list(1);
    EXPECT_EQ(log().back(), "采集首页数据失败！");
}

TEST_F(TaobaoScraperTest, SearchPagingResponseNormalisesAndSkipsElementsWithoutShop)
{
    // Five auctions. 201 has two appUid values, and 202 has upper-case tags with an empty price
    // and empty sales. 203's shop link has no appUid, 204 has no link, and 201 appears again at
    // the end.
    const std::string body = std::string(R"(jsonp123({"mods":{"itemlist":{"data":{"auctions":[
 {"title":"纯棉<span class=H>T恤</span>男","nid":"201","view_price":"39.00","view_sales":"1万+人付款",
  "shopLink":"//store.taobao.com.localhost/shop/view_shop.htm?appUid=AAA&x=1&appUid=BBB"},
 {"title":"<SPAN CLASS=H>短袖</SPAN>","nid":"202","view_price":"","view_sales":"",
  "shopLink":"//store.taobao.com.localhost/shop/view_shop.htm?appUid=CCC"},
 {"title":"no shop","nid":"203","view_price":"5","view_sales":"1","shopLink":"//shop203.taobao.com.localhost"},
 {"title":"no link","nid":"204"},
 {"title":"again","nid":"201","view_price":"39.00","view_sales":"1","shopLink":"?appUid=AAA"}
]}}}}))");

    // Argument 1 takes the search-paging shape (mods.itemlist.data.auctions); argument 0 takes the
    // recommendation shape in the next test.
    TaobaoScraper(desk).read_data_response(1, body);

    // Only 201 and 202 remain. 203 and 204 lack a shop id and the last 201 repeats, giving the
    // three duplicates in tally(5, 3).
    ASSERT_EQ(table().rowCount(), 2u);
    // Tags gone (in any letter case), the shop id after the last "appUid=".
    EXPECT_EQ(row(0), (Cells{"1", "纯棉T恤男", link("201"), "39.00", "1万+人付款", "BBB"}));
    // An empty sales text becomes "0人付款"; an empty price stays empty.
    EXPECT_EQ(row(1), (Cells{"2", "短袖", link("202"), "", "0人付款", "CCC"}));
    // Every element counts; those without a shop count as duplicates.
    EXPECT_EQ(log(), (std::vector<std::string>{tally(5, 3)}));
}

TEST_F(TaobaoScraperTest, RecommendResponseReadsItsOwnMembers)
{
    const std::string body = std::string(R"(mtopjsonp3({"api":"x","data":{"itemsArray":[
 {"title":"<span class=H>帽子</span>","item_id":"301","price":"15","realSales":"","userId":"u1"},
 {"title":"无店","item_id":"302","price":"15","realSales":"8","userId":""},
 {"title":"缺店","item_id":"303"},
 {"title":"帽子","item_id":"301","price":"15","realSales":"3","userId":"u1"}
]}}))");

    // In this shape the shop column comes from userId and sales from realSales; an empty realSales
    // becomes "0人付款" as before.
    TaobaoScraper(desk).read_data_response(0, body);

    ASSERT_EQ(table().rowCount(), 1u);
    EXPECT_EQ(row(0), (Cells{"1", "帽子", link("301"), "15", "0人付款", "u1"}));
    // Only 301 has a shop. 302's userId is empty, 303 has none and the second 301 repeats, so 4
    // are read with 3 duplicates.
    EXPECT_EQ(log(), (std::vector<std::string>{tally(4, 3)}));
}

TEST_F(TaobaoScraperTest, DataResponsesThatDoNotParseAreIgnoredSilently)
{
    struct Case {
        const char* body;
        std::vector<std::string> log;
    };
    // A body that fails to parse logs nothing. A body that parses but lacks the item members logs
    // an empty tally(0, 0).
    const Case cases[] = {
        {"cb({broken: })", {}},
        {"cb({\"a\":1)", {tally(0, 0)}},  // no closing marker: "{}" is read, an empty batch
        {"", {tally(0, 0)}},
        {"cb({\"mods\":{\"itemlist\":\"x\"}})", {tally(0, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh desk per case, so rows and log lines from one case cannot reach the next.
        DeskState fresh;
        install_product_tables(fresh);
        fresh.of(desk::Platform::Taobao).setBrowser(browser, nullptr);
        TaobaoScraper(fresh).read_data_response(1, c.body);
        TaobaoScraper(fresh).read_data_response(0, c.body);
        EXPECT_EQ(fresh.of(desk::Platform::Taobao).table->rowCount(), 0u);
        std::vector<std::string> expected;
        // The body goes through both response kinds, and both log alike, so the expected lines are
        // the case's lines twice.
        for (int i = 0; i < 2; ++i)
            expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(logMessages(fresh.of(desk::Platform::Taobao).page), expected);
    }
}

TEST_F(TaobaoScraperTest, OpenShopLoadsTheStoreSearchPage)
{
    TaobaoScraper(desk).open_shop("12345");
    EXPECT_EQ(
        frame()->loadedUrls(),
        (std::vector<std::string>{"https://store.taobao.com.localhost/shop/view_shop.htm?appUid=12345&search=y"}));
}

// Typed text goes into the address encoded: it cannot add parameters or
// change where the address leads; letters and digits stay as they are.
TEST_F(TaobaoScraperTest, OpenShopEncodesTheAppUid)
{
    // Letters and digits pass through unchanged and reserved characters are percent-encoded. The
    // two GBK bytes of 店 are encoded byte by byte.
    const std::pair<std::string, std::string> cases[] = {
        {"abcXYZ0189", "abcXYZ0189"},
        {"12&search=n#x", "12%26search%3Dn%23x"},
        {"1 2/..?", "1%202%2F..%3F"},
        {gbk("店"), "%B5%EA"},
    };
    for (const auto& [typed, encoded] : cases) {
        SCOPED_TRACE(typed);
        TaobaoScraper(desk).open_shop(typed);
        EXPECT_EQ(frame()->loadedUrls().back(),
                  "https://store.taobao.com.localhost/shop/view_shop.htm?appUid=" + encoded + "&search=y");
    }
}

// A counter read from the page bounds the shop run at 10 000 pages, with a
// line saying so.
TEST_F(TaobaoScraperTest, ShopRunPageCountIsBounded)
{
    state().page.setText(shopField, "57301");
    // 4294967296 is 2^32, far above the bound, so the run logs the limit and goes on to page 1.
    frame()->queueAnswer(taobao_page_count_script(), "4294967296");
    startRun(1);
    // The first two log lines are enough. The run is stopped there rather than left to click
    // through its pages.
    ASSERT_TRUE(test_support::waitFor([&] { return logMessages(state().page).size() >= 2; }, 10000ms));
    state().worker->stop();
    ASSERT_TRUE(state().worker->waitFinished(10s));
    const auto lines = logMessages(state().page);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"页数4294967296超出上限，只采集前10000页", "正在采集第 1 页"}));
}

// One page-list read gives three rows and a tally, followed by 100 next-page clicks. Each click
// logs its page number but reads no new rows, and the run ends with 采集完成.
TEST_F(TaobaoScraperTest, KeywordRunReadsThePageThenClicksOnAHundredTimes)
{
    frame()->queueAnswer(taobao_search_list_script(), searchListAnswer);
    EXPECT_EQ(state().running.load(), 0);

    startRun(0);
    ASSERT_TRUE(waitRun());

    EXPECT_EQ(table().rowCount(), 3u);
    std::vector<std::string> expected{tally(4, 1)};
    for (int page = 1; page <= 100; ++page)
        expected.push_back("正在采集第 " + std::to_string(page) + " 页");
    expected.push_back("采集完成");
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(frame()->executedScripts(), std::vector<std::string>(100, taobao_next_page_script()));
    // The run leaves its flag and the buttons as they are.
    EXPECT_EQ(state().running.load(), 1);
    EXPECT_FALSE(state().page.isEnabled("按钮_开始监听_淘宝"));
    EXPECT_TRUE(state().page.isEnabled("按钮_停止监听_淘宝"));
}

TEST_F(TaobaoScraperTest, KeywordRunSetsTheFlagOnlyAfterItsFirstPage)
{
    // -1 stays if the script never runs. Otherwise it records the flag at the moment the page list
    // is read.
    int runningWhileReading = -1;
    frame()->setAnswerCallback([&](const std::string&) {
        runningWhileReading = state().running.load();
        return std::string("{\"item\":[]}");
    });
    startRun(0);
    ASSERT_TRUE(waitRun());
    EXPECT_EQ(runningWhileReading, 0);
    EXPECT_EQ(state().running.load(), 1);
}

// With an item link in the shop field, the run loads that link and asks the page for the shop
// address. It then loads that address plus "?search=y" and reads a page count of 2. Each of the
// two pages is read and followed by a click, and the rows carry the item link as their shop.
TEST_F(TaobaoScraperTest, ShopRunFromAnItemLinkFollowsTheShopAddressAndClicksThroughItsPages)
{
    const std::string itemLink = "https://item.taobao.com.localhost/item.htm?id=726679175879";
    state().page.setText(shopField, itemLink);
    frame()->queueAnswer(taobao_shop_address_script(), "//shop9.taobao.com.localhost");
    frame()->queueAnswer(taobao_page_count_script(), "2");
    frame()->queueAnswer(taobao_shop_list_script(),
                         R"({"item":[{"title":"A","spid":"1","price":"1.00","commit":"","dpID":""}]})");
    frame()->queueAnswer(taobao_shop_list_script(),
                         R"({"item":[{"title":"B","spid":"2","price":"2.00","commit":"9","dpID":""},
                                     {"title":"A","spid":"1","price":"1.00","commit":"","dpID":""}]})");

    startRun(1);
    ASSERT_TRUE(waitRun());

    EXPECT_EQ(state().running.load(), 1);
    EXPECT_EQ(frame()->loadedUrls(),
              (std::vector<std::string>{itemLink, "https://shop9.taobao.com.localhost?search=y"}));
    ASSERT_EQ(table().rowCount(), 2u);
    EXPECT_EQ(row(0), (Cells{"1", "A", link("1"), "1.00", "", itemLink}));
    EXPECT_EQ(row(1), (Cells{"2", "B", link("2"), "2.00", "9", itemLink}));
    // Page 2 repeats A, so its tally counts two elements with one duplicate.
    EXPECT_EQ(log(),
              (std::vector<std::string>{"正在采集第 1 页", tally(1, 0), "正在采集第 2 页", tally(2, 1), "采集完成"}));
    // The shop next-page click is exactly this text.
    const std::string next = "var dom = document.querySelector('.pagination>.next');    if(dom == null){    dom = "
                             "document.querySelector('.pagination>.disable');}dom.click();";
    EXPECT_EQ(frame()->executedScripts(), (std::vector<std::string>{next, next}));
}

TEST_F(TaobaoScraperTest, ShopRunWithAnAppUidAndNoPageCounterReadsOnePage)
{
    // Both an empty counter and a non-numeric counter are taken as one page.
    for (const char* count : {"", "abc"}) {
        SCOPED_TRACE(count);
        DeskState fresh;
        install_product_tables(fresh);
        init_page_defaults(fresh.of(desk::Platform::Taobao).page);
        // Each case has its own browser, so loaded addresses and executed scripts start empty.
        auto b = std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 1, 1, "", 0, "tb", 0});
        fresh.of(desk::Platform::Taobao).setBrowser(b, nullptr);
        fresh.of(desk::Platform::Taobao).page.setText(shopField, "57301");
        fresh.of(desk::Platform::Taobao).page.setText(delayField, "0");
        fresh.of(desk::Platform::Taobao).page.setCurrentIndex(modeTab, 1);
        b->frame()->queueAnswer(taobao_page_count_script(), count);
        b->frame()->queueAnswer(taobao_shop_list_script(),
                                R"({"item":[{"title":"C","spid":"3","price":"3","commit":"1","dpID":""}]})");

        // Started from the page form: mode tab 1, shop 57301, delay 0.
        start_run(fresh, Platform::Taobao, taobao_run_routines(fresh));
        ASSERT_TRUE(fresh.of(desk::Platform::Taobao).worker->waitFinished(30s));

        EXPECT_EQ(
            b->frame()->loadedUrls(),
            (std::vector<std::string>{"https://store.taobao.com.localhost/shop/view_shop.htm?appUid=57301&search=y"}));
        EXPECT_EQ(utf8Cells(fresh.of(desk::Platform::Taobao).table->row(0)),
                  (Cells{"1", "C", link("3"), "3", "1", "57301"}));
        EXPECT_EQ(logMessages(fresh.of(desk::Platform::Taobao).page),
                  (std::vector<std::string>{"正在采集第 1 页", tally(1, 0), "采集完成"}));
        EXPECT_TRUE(b->frame()->executedScripts().empty());  // no click on a single page
    }
}

TEST_F(TaobaoScraperTest, StopEndsTheRunAndClearsTheFlag)
{
    frame()->queueAnswer(taobao_search_list_script(), R"({"item":[]})");
    // A 60000 delay keeps the run waiting after its first page, so the stop lands in the middle of
    // the run.
    state().page.setText(delayField, "60000");
    state().page.setCurrentIndex(modeTab, 0);
    start_run(desk, Platform::Taobao, taobao_run_routines(desk));
    // The run has read its first page and set its flag; it now waits the delay.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls in 5 ms steps until the first page has set the flag, for up to 10 s.
    while (state().running.load() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state().running.load(), 1);

    stop_run(desk, Platform::Taobao);
    ASSERT_TRUE(state().worker->waitFinished(5s));

    // Stopping resets the flag to 0, re-enables start and disables stop. No click ran, because the
    // stop came during the delay.
    EXPECT_EQ(state().running.load(), 0);
    EXPECT_TRUE(state().page.isEnabled("按钮_开始监听_淘宝"));
    EXPECT_FALSE(state().page.isEnabled("按钮_停止监听_淘宝"));
    EXPECT_TRUE(frame()->executedScripts().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{tally(0, 0)}));
}
