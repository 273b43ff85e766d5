// The Pinduoduo scraper with the scripted browser module: the two captured
// response readers on small bodies (missing members, bodies that are not
// JSON), the page list, and the keyword and shop runs on run workers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "tests/common/log_messages.h"
#include "desk/scraping/desk_store.h"
#include "tests/common/wait.h"
#include "config/hosts.h"
#include "tests/common/scripted_module.h"
#include "desk/platforms/pdd/pdd_scraper.h"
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
    // As in the JD test, desk is held by reference, so it must outlive the worker. The run's
    // request and events are fetched when the worker calls the lambda.
    return [&desk, platform, routine] {
        const auto run = run_of(desk, platform);
        routine(run->request, run->events);
    };
}

// A page script as the scrapers hand it to the module: UTF-8, untouched.
std::string scriptText(const char* name) { return page_script(name); }

// Page fields hold GBK text, so shop field values are converted with g. The table shows them back
// as UTF-8, as the 店铺B row shows.
std::string g(const char* utf8) { return support::toGbk(utf8); }

// Page-state keys for the Pinduoduo shop field, the delay field and the mode tab. Mode tab index 1
// selects the shop run in StartButtonRunsTheShopRunAndSavesTheLogin.
constexpr const char* kShopField = "编辑框_店铺ID_拼多多";
constexpr const char* kDelayField = "编辑框_延时";
constexpr const char* kModeTab = "选择夹_拼多多采集选择";

// The name becomes the browser's window name, printed when a per-browser check fails; the tag
// defaults to 0.
std::shared_ptr<ScriptedBrowser> makeBrowser(const char* name, int tag = 0)
{
    return std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 0, 0, "", 0, name, tag});
}

using test_support::waitFor;

class PddScraperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::resetHosts();
        config::setHost(config::kind::time_source, "");  // stamps without the network
        // The mobile host forms the shop page address a shop run loads. The goods host forms the
        // item address in every row.
        config::setHost(config::kind::pdd_mobile, "m.pdd.localhost:8443");
        config::setHost(config::kind::pdd_goods, "goods.pdd.localhost");
        init_page_defaults(desk);
        install_product_tables(desk);
        // A delay of 0 keeps runs from pausing between steps.
        page().setText(kDelayField, "0");
        // The platform browser is also the current one, unlike in the JD test. Tests that need
        // another current browser set it themselves.
        pddBrowser = makeBrowser("pdd", 988);
        desk.of(desk::Platform::Pdd).setBrowser(pddBrowser, pddBrowser->GetHostWindow());
        desk.setCurrent(pddBrowser, nullptr);
    }
    void TearDown() override
    {
        flush_log();
        config::resetHosts();
    }

    PageState& page() { return desk.of(desk::Platform::Pdd).page; }
    ProductTable& table() { return *desk.of(desk::Platform::Pdd).table; }

    std::vector<std::string> messages() { return test_support::log_messages(page()); }

    // Feeds a captured response body in: kind 1 is read as shop goods and kind 0 as search
    // results, and other kinds are ignored, as the tests below show.
    void read(int kind, const char* utf8Body) { pdd_read_data_response(desk, kind, utf8Body); }

    DeskState desk;
    std::shared_ptr<ScriptedBrowser> pddBrowser;
};

// The expected row: serial number, title, goods address on the goods host with the id, price,
// sales text and shop column.
ProductRow row(const char* n, const char* title, const char* id, const char* price, const char* sales, const char* shop)
{
    return {n, title, std::string("https://goods.pdd.localhost/goods.html?goods_id=") + id, price, sales, shop};
}

const char* const kTally = "本次共抓取数据【";

}  // namespace

TEST_F(PddScraperTest, ShopGoodsResponsesFillRowsWithTheShopFieldOfTheirMoment)
{
    // Set beforehand so the test can see that a shop goods response clears it.
    desk.verification_pending = 1;
    // Three goods whose sales tip is present, empty and missing. The shop column for all three
    // comes from the shop field, whose default is 600102267.
    read(1, R"({"has_more":true,"goods_list":[
        {"goods_name":"毛巾","goods_id":101,"price_info":"9.9","sales_tip":"已拼356件"},
        {"goods_name":"牙刷","goods_id":102,"price_info":"3.5","sales_tip":""},
        {"goods_name":"杯子","goods_id":103,"price_info":"12"}]})");
    EXPECT_EQ(desk.verification_pending.load(), 0);
    // has_more is kept as its JSON text, "true", for the shop run to read.
    EXPECT_EQ(desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore(), "true");
    // Empty and missing sales tips both become "0".
    EXPECT_EQ(table().rows(), (std::vector<ProductRow>{row("1", "毛巾", "101", "9.9", "已拼356件", "600102267"),
                                                       row("2", "牙刷", "102", "3.5", "0", "600102267"),
                                                       row("3", "杯子", "103", "12", "0", "600102267")}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【3】重复数据【0】"}));

    // The user edits the shop field between two responses; the last one ends the shop.
    page().setText(kShopField, g("店铺B"));
    // 103 was read before, so it counts as the one duplicate; 104 gets the shop field's new text.
    read(1, R"({"goods_list":[{"goods_name":"杯子","goods_id":103,"price_info":"12","sales_tip":"x"},
        {"goods_name":"盘子","goods_id":104,"price_info":"20","sales_tip":"已拼10万+件"}],"has_more":false})");
    EXPECT_EQ(desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore(), "false");
    ASSERT_EQ(table().rowCount(), 4u);
    EXPECT_EQ(table().row(3), row("4", "盘子", "104", "20", "已拼10万+件", "店铺B"));
    // has_more false adds the finish line after that response's tally.
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【3】重复数据【0】",
                                                    "本次共抓取数据【2】重复数据【1】", "商品采集完成"}));
}

TEST_F(PddScraperTest, RowsKeepEveryCharacterAndBadTextIsReplacedNotFatal)
{
    // Titles with an emoji, a Han character outside GBK, quotes, a comma and
    // a line break come through exact; broken bytes and a lone surrogate
    // escape become U+FFFD and the row is kept.
    const std::string body =
        "{\"has_more\":true,\"goods_list\":["
        "{\"goods_name\":\"表情😀手机壳\",\"goods_id\":1,\"price_info\":\"9\",\"sales_tip\":\"已拼1件\"},"
        "{\"goods_name\":\"𠮷野家\\\"牛丼\\\", 大\\n碗\",\"goods_id\":2,\"price_info\":\"8\",\"sales_tip\":\"\"},"
        "{\"goods_name\":\"坏\xFF字\",\"goods_id\":3,\"price_info\":\"7\",\"sales_tip\":\"\"},"
        "{\"goods_name\":\"半\\ud83d个\",\"goods_id\":4,\"price_info\":\"6\",\"sales_tip\":\"\"}]}";
    pdd_read_data_response(desk, 1, body);
    // Row 2's title holds real quotes, a comma and a line break. Rows 3 and 4 carry U+FFFD where
    // the bad text was, and all four rows count.
    EXPECT_EQ(table().rows(), (std::vector<ProductRow>{row("1", "表情😀手机壳", "1", "9", "已拼1件", "600102267"),
                                                       row("2", "𠮷野家\"牛丼\", 大\n碗", "2", "8", "0", "600102267"),
                                                       row("3", "坏\uFFFD字", "3", "7", "0", "600102267"),
                                                       row("4", "半\uFFFD个", "4", "6", "0", "600102267")}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【4】重复数据【0】"}));
}

TEST_F(PddScraperTest, TheLastShopPageIsInTheTableBeforeTheRunHearsThereIsNoMore)
{
    // The run ends as soon as it reads "false": every row of that page must be
    // in by then.
    std::vector<std::string> heard;
    // Any int serves as the observer key, and the same value is given to detach.
    int observer = 0;
    ProductTable::Observer o;
    // Called as each row is appended; it records has_more as it stands at that moment.
    o.appended = [&](std::size_t, const ProductRow&) {
        heard.push_back(desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore());
    };
    table().attach(observer, o);
    read(1, R"({"has_more":false,"goods_list":[{"goods_name":"a","goods_id":1,"price_info":"1","sales_tip":"s"},
        {"goods_name":"b","goods_id":2,"price_info":"2","sales_tip":"t"}]})");
    // Both rows were appended while has_more was still the empty default, so the new false is
    // stored only after the page's rows are in.
    EXPECT_EQ(heard, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore(), "false");
    EXPECT_EQ(messages().back(), "商品采集完成");
    table().detach(observer);
}

TEST_F(PddScraperTest, ShopGoodsResponsesWithoutHasMoreOrGoods)
{
    struct Case {
        const char* name;
        const char* body;
        const char* hasMore;
        std::vector<std::string> lines;
    };
    // Each case starts with has_more at true and verification_pending at 1. Bodies with no
    // has_more, non-JSON bodies and empty bodies clear has_more to empty and add no rows or lines,
    // even when goods are present. A has_more with no usable goods still gives a 0/0 tally, and
    // false also gives the finish line.
    const Case cases[] = {
        {"no has_more", R"({"goods_list":[{"goods_name":"a","goods_id":1}]})", "", {}},
        {"not JSON", "<html>502 Bad Gateway</html>", "", {}},
        {"empty body", "", "", {}},
        {"has_more but no goods", R"({"has_more":true})", "true", {"本次共抓取数据【0】重复数据【0】"}},
        {"has_more false, goods not an array",
         R"({"has_more":false,"goods_list":{"a":1}})",
         "false",
         {"本次共抓取数据【0】重复数据【0】", "商品采集完成"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, so rowCount checks only this case.
        table().clear();
        const std::size_t before = messages().size();
        desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().setHasMore("true");
        desk.verification_pending = 1;
        read(1, c.body);
        EXPECT_EQ(desk.verification_pending.load(), 0);  // cleared by any shop goods response
        EXPECT_EQ(desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore(), c.hasMore);
        EXPECT_EQ(table().rowCount(), 0u);
        auto all = messages();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.lines);
    }
}

TEST_F(PddScraperTest, SearchResponsesReadGoodsModelsAndCountDuplicates)
{
    desk.verification_pending = 1;
    // Goods sit under items[].item_data.goods_model, sales may be a number, and the shop column
    // comes from mall_id.
    read(0, R"({"items":[
        {"item_data":{"goods_model":{"goods_name":"连衣裙","goods_id":501,"price_info":"59","sales":1200,"mall_id":77}}},
        {"item_data":{"goods_model":{"goods_name":"衬衫","goods_id":502,"price_info":"39","mall_id":78}}},
        {"item_data":{"goods_model":{"goods_name":"连衣裙","goods_id":501,"price_info":"59","sales":1200,"mall_id":77}}},
        {"item_data":{}}]})");
    EXPECT_EQ(desk.verification_pending.load(), 0);
    // Four read, one duplicate (501 again), three rows. Missing sales become "0", and the item
    // whose item_data is empty still makes a row of empty text with sales 0.
    EXPECT_EQ(table().rows(),
              (std::vector<ProductRow>{row("1", "连衣裙", "501", "59", "1200", "77"),
                                       row("2", "衬衫", "502", "39", "0", "78"), row("3", "", "", "", "0", "")}));
    // Strings taken as JSON text keep the page's own value; the shop field plays no part here.
    read(
        0,
        R"({"items":[{"item_data":{"goods_model":{"goods_name":"裤子","goods_id":503,"price_info":"1","sales":"8","mall_id":79}}}]})");
    // Serial numbers continue from the table, so this row is 4.
    EXPECT_EQ(table().row(3), row("4", "裤子", "503", "1", "8", "79"));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"本次共抓取数据【4】重复数据【1】", "本次共抓取数据【1】重复数据【0】"}));
}

TEST_F(PddScraperTest, SearchResponsesWithoutItemsChangeNothing)
{
    // An empty items array, an error body, non-JSON text, an empty body and items given as an
    // object: none of them clears verification_pending.
    for (const char* body : {R"({"items":[]})", R"({"error_code":54001,"verify_auth_token":"t"})", "not json", "",
                             R"({"items":{"0":1}})"}) {
        SCOPED_TRACE(body);
        desk.verification_pending = 1;
        read(0, body);
        EXPECT_EQ(desk.verification_pending.load(), 1);
    }
    // Kind 7 goes to neither reader, so it is ignored even though the body has items, has_more and
    // goods_list.
    read(7, R"({"items":[{"item_data":{"goods_model":{"goods_id":1}}}],"has_more":false,"goods_list":[]})");
    EXPECT_EQ(desk.verification_pending.load(), 1);
    EXPECT_EQ(desk.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore(), "");
    EXPECT_EQ(table().rowCount(), 0u);
    // Nothing is logged for search responses without items, not even a 0/0 tally.
    EXPECT_TRUE(messages().empty());
}

TEST_F(PddScraperTest, PageListReadsTheCurrentBrowserAfterItsPause)
{
    // A popup of the Pinduoduo page is current: the page list is read there,
    // not in the platform browser.
    auto current = makeBrowser("other");
    // The current browser counts as the Pinduoduo page when its opener is the Pinduoduo browser.
    desk.setPopupOpener(pddBrowser);
    desk.setCurrent(current, nullptr);
    const std::string script = scriptText("pdd_page_list");
    current->frame()->queueAnswer(script, std::string(R"({"item":[
        {"goods_name":"围巾","goods_id":901,"price_info":"15","sales":"100000","mall_id":55},
        {"goods_name":"手套","goods_id":902,"price_info":"8","sales":"0","mall_id":56},
        {"goods_name":"帽子","goods_id":903,"price_info":"20","sales":"","mall_id":57}]})"));
    // read_page_list pauses before it reads; the test checks only that the call took at least 5 s.
    const auto start = std::chrono::steady_clock::now();
    PddScraper(desk).read_page_list();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5000ms);
    // One evaluation on the current browser and none on the platform browser.
    EXPECT_EQ(current->frame()->evaluatedScripts(), std::vector<std::string>{script});
    EXPECT_TRUE(pddBrowser->frame()->evaluatedScripts().empty());
    // No substitution for an empty sales figure on this road.
    EXPECT_EQ(table().rows(), (std::vector<ProductRow>{row("1", "围巾", "901", "15", "100000", "55"),
                                                       row("2", "手套", "902", "8", "0", "56"),
                                                       row("3", "帽子", "903", "20", "", "57")}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【3】重复数据【0】"}));
}

TEST_F(PddScraperTest, KeywordRunReadsThePageListThenScrollsTheCurrentBrowser)
{
    // The page script fails (no page data): nothing is added or written, the run scrolls on.
    auto current = makeBrowser("other");
    desk.setPopupOpener(pddBrowser);
    desk.setCurrent(current, nullptr);
    // No answer is queued for the page list, so its script gives empty text. The run then logs
    // nothing and adds no rows, unlike the JD failure line.
    RunWorker worker(asThePageAsks(desk, Platform::Pdd, pdd_run_routines(desk).keywordRun));
    // Eight key events are two scroll steps. By then the page list has been read, and the worker
    // must still be going.
    ASSERT_TRUE(waitFor([&] { return current->keyEvents().size() >= 8; }, 10000ms));
    EXPECT_FALSE(worker.finished());
    worker.stop();
    ASSERT_TRUE(worker.waitFinished(5000ms));

    // A single page list read over these scroll steps, not one before each step.
    EXPECT_EQ(current->frame()->evaluatedScripts(), std::vector<std::string>{scriptText("pdd_page_list")});
    const auto keys = current->keyEvents();
    // The key pattern each scroll step must send, as pairs of virtual key and kind, compared as
    // given.
    const int expected[4][2] = {{17, 1}, {35, 1}, {17, 2}, {35, 2}};
    // Steps through complete groups of four only, so a group cut short by the stop is not checked.
    for (std::size_t i = 0; i + 4 <= keys.size(); i += 4)
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(keys[i + k].virtualKey, expected[k][0]);
            EXPECT_EQ(keys[i + k].kind, expected[k][1]);
        }
    EXPECT_TRUE(pddBrowser->keyEvents().empty());
    EXPECT_EQ(table().rowCount(), 0u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(PddScraperTest, ShopRunLoadsClicksAndScrollsUntilHasMoreIsFalse)
{
    auto current = makeBrowser("other");
    desk.setPopupOpener(pddBrowser);
    desk.setCurrent(current, nullptr);
    // The shop id holds a space, an ampersand and an equals sign, which must be escaped in the
    // address.
    page().setText(kShopField, g("600 1&x=2"));
    // An earlier shop run ended on "false": this one must not end at once.
    desk.of(Platform::Pdd).extension<PddPageExtension>().setHasMore("false");
    RunWorker worker(asThePageAsks(desk, Platform::Pdd, pdd_run_routines(desk).shopRun));

    const std::string click = scriptText("pdd_shop_tab_click");
    // The first key on the current browser means the shop page has been loaded and its tab
    // clicked.
    ASSERT_TRUE(waitFor([&] { return !current->keyEvents().empty(); }));
    // The shop page loads on the platform browser with the id percent-encoded: space as %20, & as
    // %26, = as %3D.
    EXPECT_EQ(pddBrowser->frame()->loadedUrls(),
              std::vector<std::string>{"https://m.pdd.localhost:8443/mall_page.html?mall_id=600%201%26x%3D2"});
    // The tab click is the only script so far and runs on the platform browser, while keys go to
    // the current one.
    EXPECT_EQ(pddBrowser->frame()->evaluatedScripts(), std::vector<std::string>{click});
    EXPECT_TRUE(pddBrowser->keyEvents().empty());
    EXPECT_TRUE(current->frame()->loadedUrls().empty());

    // A true response keeps the run going: 1.2 s later the worker has not finished.
    read(1, R"({"has_more":true,"goods_list":[{"goods_name":"a","goods_id":1,"price_info":"1","sales_tip":"s"}]})");
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(worker.finished());
    // The false response ends the run.
    read(1, R"({"has_more":false,"goods_list":[{"goods_name":"b","goods_id":2,"price_info":"2","sales_tip":"t"}]})");
    ASSERT_TRUE(worker.waitFinished(5000ms));  // returns after its current scroll step
    EXPECT_EQ(table().rowCount(), 2u);
    // The shop column is the field text read back as UTF-8, unescaped.
    EXPECT_EQ(table().row(1)[5], "600 1&x=2");
    EXPECT_EQ(messages(), (std::vector<std::string>{"本次共抓取数据【1】重复数据【0】",
                                                    "本次共抓取数据【1】重复数据【0】", "商品采集完成"}));
}

TEST_F(PddScraperTest, StartButtonRunsTheShopRunAndSavesTheLogin)
{
    // The process id in the name keeps parallel test processes out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("pdd_scraper_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "4183");
    desk.runDir = dir.string();
    // Cookies for the mobile host, given along with the current browser.
    auto cookies = std::make_shared<ScriptedCookieStore>();
    cookies->setCookieText("https://m.pdd.localhost:8443/", "[{\"name\":\"PDDAccessToken\",\"value\":\"1\"}]");
    desk.setCurrent(pddBrowser, cookies);
    // Mode tab index 1 makes start_run choose the shop run, as the mall_page load shows. The shop
    // id is the field's default.
    page().setCurrentIndex(kModeTab, 1);
    start_run(desk, Platform::Pdd, pdd_run_routines(desk));
    // running is 1 as soon as start_run returns.
    EXPECT_EQ(desk.of(desk::Platform::Pdd).running.load(), 1);
    ASSERT_TRUE(waitFor([&] { return !pddBrowser->frame()->loadedUrls().empty(); }));
    EXPECT_EQ(pddBrowser->frame()->loadedUrls().front(),
              "https://m.pdd.localhost:8443/mall_page.html?mall_id=600102267");
    // Waits for the login-saved line, since no response is fed in this test.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& m : messages())
            if (m == "登录状态保存成功")
                return true;
        return false;
    }));
    EXPECT_TRUE(stop_run(desk, Platform::Pdd));
    // stop_run clears running at once. The worker is then waited for before the directory is
    // removed.
    EXPECT_EQ(desk.of(desk::Platform::Pdd).running.load(), 0);
    EXPECT_TRUE(desk.of(desk::Platform::Pdd).worker->waitFinished(5000ms));
    std::filesystem::remove_all(dir);
}

// A Pinduoduo run sends its keys and page script to the Pinduoduo page only:
// the current browser while it belongs there, else the platform browser.
TEST_F(PddScraperTest, RunsDriveThePinduoduoBrowserWhateverPageIsCurrent)
{
    // Browsers for the JD and Taobao pages and two popups, so each case can make a different one
    // current.
    auto jd = makeBrowser("jd");
    auto taobao = makeBrowser("taobao");
    desk.of(desk::Platform::Jd).setBrowser(jd, jd->GetHostWindow());
    desk.of(desk::Platform::Taobao).setBrowser(taobao, taobao->GetHostWindow());
    auto ownPopup = makeBrowser("popup of the Pinduoduo page");
    auto jdPopup = makeBrowser("popup of the JD page");
    const std::shared_ptr<ScriptedBrowser> all[] = {pddBrowser, jd, taobao, ownPopup, jdPopup};
    struct Case {
        const char* name;
        std::shared_ptr<ScriptedBrowser> current;  // null: none
        std::shared_ptr<ScriptedBrowser> opener;   // of the latest popup
        std::shared_ptr<ScriptedBrowser> driven;
    };
    // The Pinduoduo browser, or its own popup, is driven when it is current. Any other page, a
    // popup another page opened, or no current browser falls back to the platform browser. This
    // holds even when the Taobao page is current while the latest opener is the Pinduoduo browser.
    const Case cases[] = {
        {"its own view", pddBrowser, nullptr, pddBrowser},
        {"the JD page entered", jd, nullptr, pddBrowser},
        {"the Taobao page entered", taobao, pddBrowser, pddBrowser},
        {"no current browser", nullptr, nullptr, pddBrowser},
        {"a popup the Pinduoduo page opened", ownPopup, pddBrowser, ownPopup},
        {"a popup the JD page opened", jdPopup, jd, pddBrowser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Key counts before the case, so each browser is checked on new keys only.
        std::vector<std::size_t> keysBefore;
        for (const auto& b : all)
            keysBefore.push_back(b->keyEvents().size());
        desk.setPopupOpener(c.opener);
        desk.setCurrent(c.current, nullptr);
        // run_browser is checked directly; the run below then shows its keys go there.
        EXPECT_EQ(PddScraper(desk).run_browser(), c.driven);

        RunWorker worker(asThePageAsks(desk, Platform::Pdd, pdd_run_routines(desk).shopRun));
        ASSERT_TRUE(waitFor(
            [&] {
                // Four new key events (one full scroll step) on the driven browser. They are
                // counted from its own count before the case, found by its position in all.
                return c.driven->keyEvents().size() >= 4 + [&] {
                    for (std::size_t i = 0; i < std::size(all); ++i)
                        if (all[i] == c.driven)
                            return keysBefore[i];
                    return std::size_t{0};
                }();
            },
            10000ms));
        worker.stop();
        ASSERT_TRUE(worker.waitFinished(5000ms));
        // Every browser except the driven one got no new keys, and the window name tells which one
        // failed.
        for (std::size_t i = 0; i < std::size(all); ++i)
            EXPECT_EQ(all[i]->keyEvents().size() > keysBefore[i], all[i] == c.driven) << all[i]->creation().windowName;
    }

    // The page list of a keyword run is read on the Pinduoduo page too.
    desk.setCurrent(jd, nullptr);
    RunWorker worker(asThePageAsks(desk, Platform::Pdd, pdd_run_routines(desk).keywordRun));
    ASSERT_TRUE(waitFor(
        [&] {
            return !pddBrowser->frame()->evaluatedScripts().empty() &&
                   pddBrowser->frame()->evaluatedScripts().back() == scriptText("pdd_page_list");
        },
        10000ms));
    worker.stop();
    ASSERT_TRUE(worker.waitFinished(5000ms));
    EXPECT_TRUE(jd->frame()->evaluatedScripts().empty());
}
