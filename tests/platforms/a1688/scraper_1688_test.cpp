#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/common/log_messages.h"
#include "tests/common/scraper_fixture.h"
#include "tests/common/wait.h"
#include "config/hosts.h"
#include "tests/common/scripted_module.h"
#include "desk/platforms/a1688/scraper_1688.h"
#include "desk/scraping/capture_router.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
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

const char* const shopField = "编辑框_店铺ID_1688";

std::string gbk(std::string_view utf8) { return support::toGbk(utf8); }

using test_support::tally;

using Cells = std::vector<std::string>;
using Lines = std::vector<std::string>;

std::string shopData(int pages, const std::string& offers)
{
    return std::string(R"({"data":{"content":{"paginator":{"pages":)" + std::to_string(pages) + R"(},"offerList":[)" +
                       offers + "]}}}");
}

using test_support::waitFor;

class Scraper1688Test : public test_support::ScraperFixture {
protected:
    Scraper1688Test()
        : ScraperFixture(Platform::A1688,
                         {{config::kind::a1688_offer_detail, "detail.1688.com.localhost"},
                          {config::kind::a1688_shop_domain, "1688.com.localhost"},
                          {config::kind::a1688_search_data, "data.p4psearch.1688.com.localhost"},
                          {config::kind::a1688_h5, "h5api.m.1688.com.localhost"}},
                         "https://s.1688.com.localhost/", "1688")
    {}

    std::string link(const std::string& id) { return "https://detail.1688.com.localhost/offer/" + id + ".html"; }
    void read(int kind, const std::string& body) { a1688_read_data_response(desk, kind, body); }
    void startRun(int tab, const char* delay = "0") { ScraperFixture::startRun(tab, delay, a1688_run_routines(desk)); }
};

}  // namespace

TEST_F(Scraper1688Test, ShopDataResponseSetsThePageCountAndReadsTheShopFieldPerRow)
{
    state().page.setText(shopField, "shopone");
    read(1, shopData(5, R"({"subject":"保温杯","id":"11","consignPrice":"12.50","ninetySaleQuantity":"340"},
                          {"subject":"水壶","id":"12","consignPrice":"8"},
                          {"subject":"保温杯","id":"11","consignPrice":"12.50","ninetySaleQuantity":"340"})"));
    EXPECT_EQ(state().shop_pages.load(), 5);
    ASSERT_EQ(table().rowCount(), 2u);
    EXPECT_EQ(row(0), (Cells{"1", "保温杯", link("11"), "12.50", "已售340件", "shopone"}));
    // No quantity: "已售" directly followed by "件".
    EXPECT_EQ(row(1), (Cells{"2", "水壶", link("12"), "8", "已售件", "shopone"}));

    // The field as it reads when the response arrives, not when the run began.
    state().page.setText(shopField, gbk("另一家"));
    read(1, shopData(2, R"({"subject":"杯盖","id":"13","consignPrice":"1","ninetySaleQuantity":0})"));
    EXPECT_EQ(row(2), (Cells{"3", "杯盖", link("13"), "1", "已售0件", "另一家"}));
    EXPECT_EQ(state().shop_pages.load(), 2);

    // A response without offers leaves the page count alone.
    read(1, shopData(9, ""));
    EXPECT_EQ(state().shop_pages.load(), 2);
    EXPECT_EQ(log(), (Lines{tally(3, 1), tally(1, 0), tally(0, 0)}));
}

TEST_F(Scraper1688Test, PremiumOfferListCleansTitlesAndCutsTheShopIdFromTheCreditAddress)
{
    const std::string body = std::string(R"({"data":{"content":{"offerResult":[
 {"title":"不锈钢<font color=red>保温杯</font>批发","offerid":"601","strPriceMoney":"6.80",
  "zhurong":{"10003":{"salesDpa":[{"v":"成交1.2万元"}]}},
  "attr":{"tradeService":{"tpCreditUrl":"https://shopabc.1688.com.localhost/page/creditdetail.htm"}}},
 {"title":"<FONT COLOR=RED>杯</FONT>","offerid":"602","strPriceMoney":"1",
  "zhurong":{"10003":{"salesDpa":[]}},"attr":{"tradeService":{"tpCreditUrl":"https://other.example/x"}}},
 {"offerid":"603"}
]}}})");
    read(0, body);

    ASSERT_EQ(table().rowCount(), 3u);
    EXPECT_EQ(row(0), (Cells{"1", "不锈钢保温杯批发", link("601"), "6.80", "成交1.2万元", "shopabc"}));
    // No sales value: "无"; a credit address off the shop domain gives no shop id.
    EXPECT_EQ(row(1), (Cells{"2", "杯", link("602"), "1", "无", ""}));
    EXPECT_EQ(row(2), (Cells{"3", "", link("603"), "", "无", ""}));
    EXPECT_EQ(state().shop_pages.load(), 0);  // only shop data sets it
    EXPECT_EQ(log(), (Lines{tally(3, 0)}));
}

TEST_F(Scraper1688Test, BodiesThatDoNotParseStillWriteAnEmptyTally)
{
    for (const char* body : {"", "<html>verify</html>", "{\"data\":", "[1,2]"}) {
        read(0, body);
        read(1, body);
    }
    EXPECT_EQ(table().rowCount(), 0u);
    EXPECT_EQ(log(), Lines(8, tally(0, 0)));
    EXPECT_EQ(state().shop_pages.load(), 0);
}

TEST_F(Scraper1688Test, CapturedCallbackBodyReachesTheReaderUnwrapped)
{
    state().running.store(1);
    CaptureRouter router(desk, CaptureReceivers{{Platform::A1688, a1688_capture_receiver(desk)}});
    const std::string inner = R"({"data":{"content":{"offerResult":[{"title":"A","offerid":"7",)"
                              R"("attr":{"tradeService":{"tpCreditUrl":"//s7.1688.com.localhost/x"}}}]}}})";
    router.on_captured_response("https://data.p4psearch.1688.com.localhost/data/ajax/get_premium_offer_list.json?cb=x",
                                "jsonp_17(" + inner + ")");
    router.on_captured_response("https://h5api.m.1688.com.localhost/h5/mtop.1688.shop.data.get/1.0/?jsv=2.7.0",
                                R"(mtopjsonp1({"data":{"content":{"offerList":[]}}}))");
    ASSERT_EQ(table().rowCount(), 1u);
    EXPECT_EQ(row(0), (Cells{"1", "A", link("7"), "", "无", "s7"}));
    // A shop data body is read as it came: a JSONP wrapper does not parse.
    EXPECT_EQ(log(), (Lines{tally(1, 0), tally(0, 0)}));
}

TEST_F(Scraper1688Test, ShopRunResetsThePageCountAndMakesOnePassWithoutResponses)
{
    state().shop_pages.store(7);  // left from an earlier shop
    startRun(1);
    ASSERT_TRUE(state().worker->waitFinished(20s));

    EXPECT_EQ(frame()->loadedUrls(), (Lines{"https://shop1480697891346.1688.com.localhost/page/offerlist.htm"}));
    EXPECT_EQ(frame()->evaluatedScripts(),
              (Lines{"document.querySelectorAll('#bd_1_container_0 button')[1].click();"}));
    // Nothing was read: the run says it came back empty.
    EXPECT_EQ(log(), (Lines{"店铺商品采集完成！", "采集结果为空：页面可能已改版或需要重新登录"}));
    EXPECT_EQ(state().shop_pages.load(), 0);
    // One Ctrl+End after the list opened.
    EXPECT_EQ(browser->calls(), (Lines{"Key 17 1", "Key 35 1", "Key 17 2", "Key 35 2"}));
    EXPECT_EQ(state().running.load(), 1);  // left set until stop
}

TEST_F(Scraper1688Test, ShopRunClicksUntilThePageCountTheResponsesGive)
{
    std::atomic<int> clicks{0};
    // The first click brings the shop's first data response: 3 pages.
    frame()->setAnswerCallback([&](const std::string&) {
        if (clicks.fetch_add(1) == 0)
            std::thread([&] {
                read(1, shopData(3, R"({"subject":"x","id":"1","consignPrice":"1","ninetySaleQuantity":"1"})"));
            }).join();
        return std::string();
    });
    startRun(1);
    ASSERT_TRUE(state().worker->waitFinished(20s));
    EXPECT_EQ(clicks.load(), 3);
    EXPECT_EQ(log(), (Lines{tally(1, 0), "店铺商品采集完成！"}));
}

// A page count no shop has (a broken or hostile response) bounds the run
// like the other platforms' counts: at most 10 000 pages, said in the log.
TEST_F(Scraper1688Test, ShopRunPageCountIsBounded)
{
    std::atomic<long> clicks{0};
    frame()->setAnswerCallback([&](const std::string&) {
        if (clicks.fetch_add(1) == 0)
            std::thread([&] {
                read(1, shopData(10005, R"({"subject":"x","id":"1","consignPrice":"1","ninetySaleQuantity":"1"})"));
            }).join();
        return std::string();
    });
    startRun(1);
    ASSERT_TRUE(state().worker->waitFinished(120s));
    EXPECT_EQ(clicks.load(), max_run_pages);
    EXPECT_EQ(log(), (Lines{tally(1, 0), "页数10005超出上限，只采集前10000页", "店铺商品采集完成！"}));
}

// The first data response comes only after the first pass: the run waits
// for its page count instead of ending with the rest of the shop unread.
TEST_F(Scraper1688Test, ShopRunWaitsForALateFirstResponse)
{
    std::atomic<int> clicks{0};
    std::thread late;
    frame()->setAnswerCallback([&](const std::string&) {
        if (clicks.fetch_add(1) == 0)
            late = std::thread([&] {
                std::this_thread::sleep_for(1500ms);
                read(1, shopData(2, R"({"subject":"x","id":"1","consignPrice":"1","ninetySaleQuantity":"1"})"));
            });
        return std::string();
    });
    startRun(1);
    ASSERT_TRUE(state().worker->waitFinished(20s));
    late.join();
    EXPECT_EQ(clicks.load(), 2);
    // The reader's tally and the run's last line race each other.
    EXPECT_THAT(log(), ::testing::UnorderedElementsAre(tally(1, 0), "店铺商品采集完成！"));
}

// The shop id goes into the address encoded: the address stays on the shop
// domain whatever is typed; letters and digits stay as they are.
TEST_F(Scraper1688Test, OfferListAddressEncodesTheShopId)
{
    const std::pair<std::string, std::string> cases[] = {
        {"shop1480697891346", "shop1480697891346"},
        {"evil.example/x?", "evil.example%2Fx%3F"},
        {"a@b:1#", "a%40b%3A1%23"},
    };
    for (const auto& [typed, encoded] : cases) {
        SCOPED_TRACE(typed);
        Scraper1688(desk).open_offer_list(typed);
        EXPECT_EQ(frame()->loadedUrls().back(), "https://" + encoded + ".1688.com.localhost/page/offerlist.htm");
    }
}

// Offers reaching the desk again mean the verification 1688 met was passed;
// one that another platform met stays pending, and keeps the alarm going.
TEST_F(Scraper1688Test, ResponsesWithOffersClearOnlyThe1688Verification)
{
    struct Case {
        const char* name;
        std::vector<Platform> met;
        int pendingAfter;
        bool pddPendingAfter;
    };
    const Case cases[] = {
        {"1688 met it", {Platform::A1688}, 0, false},
        {"Pinduoduo met it", {Platform::Pdd}, 1, true},
        {"both met one", {Platform::Pdd, Platform::A1688}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.verification_pending.store(0);
        for (Platform p : c.met)
            desk.verification_pending.raise(p);
        read(1, shopData(1, ""));
        EXPECT_EQ(desk.verification_pending.load(), 1) << "no offers: nothing proves the check was passed";
        read(1, shopData(1, R"({"subject":"x","id":"1","consignPrice":"1","ninetySaleQuantity":"1"})"));
        EXPECT_EQ(desk.verification_pending.load(), c.pendingAfter);
        EXPECT_FALSE(desk.verification_pending.pending(Platform::A1688));
        EXPECT_EQ(desk.verification_pending.pending(Platform::Pdd), c.pddPendingAfter);
    }
}

TEST_F(Scraper1688Test, ShopRunWaitsWhileVerificationIsPending)
{
    desk.verification_pending.raise(Platform::A1688);
    startRun(1);
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(frame()->evaluatedScripts().empty());
    EXPECT_FALSE(state().worker->finished());

    desk.verification_pending.store(0);
    ASSERT_TRUE(state().worker->waitFinished(20s));
    EXPECT_EQ(frame()->evaluatedScripts().size(), 1u);
    EXPECT_EQ(log(), (Lines{"店铺商品采集完成！", "采集结果为空：页面可能已改版或需要重新登录"}));
    EXPECT_EQ(desk.verification_pending.load(), 0);
}

// A verification Pinduoduo met is not 1688's to wait out: 1688's data could
// never clear it.
TEST_F(Scraper1688Test, ShopRunDoesNotWaitForAnotherPlatformsVerification)
{
    desk.verification_pending.raise(Platform::Pdd);
    startRun(1);
    ASSERT_TRUE(state().worker->waitFinished(20s));
    EXPECT_EQ(frame()->evaluatedScripts().size(), 1u);
    EXPECT_EQ(desk.verification_pending.load(), 1);
}

TEST_F(Scraper1688Test, KeywordRunReloadsScrollsAndClicksPageByPageUntilStopped)
{
    startRun(0);
    // Each page holds the keys six times for 500 ms.
    ASSERT_TRUE(waitFor([&] { return log().size() >= 2; }));
    stop_run(desk, Platform::A1688);
    ASSERT_TRUE(state().worker->waitFinished(10s));

    EXPECT_EQ(log(), (Lines{"正在采集第 1 页", "正在采集第 2 页"}));
    const Lines calls = browser->calls();
    ASSERT_GE(calls.size(), 25u);
    EXPECT_EQ(calls[0], "Reload");
    const Lines downUp{"Key 17 1", "Key 35 1", "Key 17 2", "Key 35 2", "Key 17 1", "Key 36 1", "Key 17 2", "Key 36 2"};
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(calls[1 + pass * 8 + i], downUp[i]) << "pass " << pass << " call " << i;
    EXPECT_EQ(frame()->evaluatedScripts(), (Lines{"document.querySelector('.next-pagination-item.next').click();"}));
    // Stopped while a key was held: the keys are up again.
    EXPECT_TRUE(calls.back() == "Key 35 2" || calls.back() == "Key 36 2") << calls.back();
    EXPECT_EQ(state().running.load(), 0);

    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(browser->calls(), calls);
    EXPECT_EQ(log().size(), 2u);
}
