/*
 * Checks CaptureRouter, which decides per URL whether a browser request is captured and hands
 * captured bodies to one receiver per platform. The fixture maps the host keys to .localhost names
 * and wires a ScriptedModule through DeskNotificationHandler to the router. A body fired by the
 * module therefore goes through the handler's capture callbacks into the router, and from there to
 * a recorder lambda. The lambda appends it to a mutex-guarded list that tests drain with
 * takeDelivered. The router's decisions depend on the per-platform running values in the shared
 * DeskState, which tests set through setFlags or start_run and stop_run. Those decisions also
 * depend on the request id given to on_capture_request and on_captured_response.
 */
#include <gtest/gtest.h>

#include <QThread>

#include <mutex>
#include <thread>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "tests/common/scripted_module.h"
#include "desk/scraping/capture_router.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "desk/scraping/run_control.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "qt_app.h"
#include "support/text.h"

using namespace desk;

namespace {

// One body as a receiver saw it. reader is the recorder's name, and kind is the int the router
// passed with the body.
struct Delivery {
    std::string reader;
    int kind;
    std::string body;
    // The defaulted comparison lets whole vectors of deliveries be compared with EXPECT_EQ.
    bool operator==(const Delivery&) const = default;
};

// Lets gtest print a Delivery when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Delivery& d)
{
    return os << d.reader << "/" << d.kind << ": " << d.body;
}

// Running values for the three platforms, in the order pdd, taobao, a1688. Each case list below
// writes them positionally, so {0, 1, 0} means only Taobao is running.
struct Flags {
    int pdd = 0, taobao = 0, a1688 = 0;
};

// The scripted module and the desk's notification handler, wired to a
// router whose readers record what they get.
class CaptureRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing first means only the hosts below are overridden for this test; TearDown clears
        // them again so later tests get the configured defaults.
        config::resetHosts();
        config::setHosts({{"pdd_mobile", "m.pdd.localhost"},
                          {"1688_search_data", "data.a1688.localhost"},
                          {"1688_h5", "h5.a1688.localhost"},
                          {"1688_main_domain", "a1688.localhost"},
                          {"taobao_search", "s.tb.localhost"},
                          {"taobao_h5", "h5.tb.localhost"},
                          {"time_source", "127.0.0.1:9"}});  // log stamps stay on loopback
        CaptureReceivers receivers;
        // Builds one receiver per reader name. The name is a string literal, so capturing the
        // pointer stays valid.
        auto recorder = [this](const char* name) {
            return [this, name](int kind, const std::string& body) {
                // Receivers can be called on threads other than the test's, so every access to
                // delivered takes the same mutex as takeDelivered.
                std::lock_guard lock(mutex);
                delivered.push_back({name, kind, body});
            };
        };
        receivers[desk::Platform::Pdd] = recorder("pdd");
        receivers[desk::Platform::Taobao] = recorder("taobao");
        receivers[desk::Platform::A1688] = recorder("1688");
        // The router gets a fresh receivers map built above, so nothing set here leaks between
        // tests.
        router = std::make_unique<CaptureRouter>(desk, receivers);
        // Both callbacks ignore the browser and forward the URL, body and request id, so the
        // router's decisions are exactly what the module acts on.
        handler.setCaptureRouter(
            [this](const BrowserRef&, const std::string& url, const std::string& requestId) {
                return router->on_capture_request(url, requestId);
            },
            [this](const BrowserRef&, const std::string& url, const std::string& body, const std::string& requestId) {
                router->on_captured_response(url, body, requestId);
            });
        module.ModuleInitialize(&handler, {}, false, false);
        // The browser is used by the tests as the target of fireResponse.
        browser = module.CreateBrowser("https://m.pdd.localhost/", nullptr, 0, 0, 10, 10, "", 0, "", 988);
    }
    void TearDown() override
    {
        // Flushes the activity log before the hosts are reset, while the log's time_source still
        // points at the loopback address set above.
        flush_log();
        config::resetHosts();
    }

    void setFlags(Flags f)
    {
        desk.of(desk::Platform::Pdd).running = f.pdd;
        desk.of(desk::Platform::Taobao).running = f.taobao;
        desk.of(desk::Platform::A1688).running = f.a1688;
    }

    // Swaps the list out under the lock, so each call returns only what arrived since the previous
    // call.
    std::vector<Delivery> takeDelivered()
    {
        std::lock_guard lock(mutex);
        return std::exchange(delivered, {});
    }

    // desk is declared before handler because handler is built from it, and members are
    // constructed in declaration order.
    DeskState desk;
    DeskNotificationHandler handler{desk};
    ScriptedModule module;
    BrowserRef browser;
    std::unique_ptr<CaptureRouter> router;
    std::mutex mutex;
    std::vector<Delivery> delivered;
};

}  // namespace

// Calls resetHosts again after SetUp, so the patterns come from the default hosts. The Pdd
// patterns expect no scheme, while the A1688 premium-offer and shop-data patterns and the Taobao
// search-paging pattern expect https.
TEST_F(CaptureRouterTest, PatternsKeepTheirLiteralsAndSchemes)
{
    config::resetHosts();
    const auto pdd = PddCapturePatterns::fromConfig();
    EXPECT_EQ(pdd.search, "mobile.yangkeduo.com/proxy/api/search?pdduid=");
    EXPECT_EQ(pdd.shopGoods, "mobile.yangkeduo.com/proxy/api/api/turing/mall/query_cat_goods?pdduid=");
    EXPECT_EQ(pdd.verification, "mobile.yangkeduo.com/psnl_verification.html?VerifyAuthToken=");
    const auto a1688 = A1688CapturePatterns::fromConfig();
    EXPECT_EQ(a1688.premiumOffers, "https://data.p4psearch.1688.com/data/ajax/get_premium_offer_list.json");
    EXPECT_EQ(a1688.shopData, "https://h5api.m.1688.com/h5/mtop.1688.shop.data.get/1.0/?jsv=");
    EXPECT_EQ(a1688.verification, ".1688.com/page/offerlist.htm/_____tmd_____/report?x5secdata=");
    const auto taobao = TaobaoCapturePatterns::fromConfig();
    EXPECT_EQ(taobao.searchPaging, "https://s.taobao.com/search?data-key=s&data-value=");
    EXPECT_EQ(taobao.recommendation,
              "h5api.m.taobao.com/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=");
}

// Each case gives the expected return of on_capture_request and the expected verification_pending
// afterwards. For example, v1 + "&next=" + a1 with only A1688 running returns 1 and sets pending
// to 1. The verification marker is matched as a substring before the A1 decision returns. A
// verification URL alone returns 0 but still sets pending, whatever the flags.
TEST_F(CaptureRouterTest, CaptureDecisionTable)
{
    const std::string p1 = "https://m.pdd.localhost/proxy/api/search?pdduid=5&q=x";
    const std::string p2 = "https://m.pdd.localhost/proxy/api/api/turing/mall/query_cat_goods?pdduid=5&mall_id=1";
    const std::string v1 = "https://m.pdd.localhost/psnl_verification.html?VerifyAuthToken=abc";
    const std::string a1 = "https://data.a1688.localhost/data/ajax/get_premium_offer_list.json?callback=jq1";
    const std::string a2 = "https://h5.a1688.localhost/h5/mtop.1688.shop.data.get/1.0/?jsv=2.7.0";
    const std::string v2 = "https://shop9.a1688.localhost/page/offerlist.htm/_____tmd_____/report?x5secdata=zz";
    const std::string t1 = "https://s.tb.localhost/search?data-key=s&data-value=44&q=x";
    const std::string t2 =
        "https://h5.tb.localhost/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=1";
    struct Case {
        std::string url;
        Flags flags;
        int capture;
        int pending;
    };
    const Case cases[] = {
        {p1, {1, 0, 0}, 1, 0},
        {p1, {0, 1, 1}, 0, 0},
        {"http://m.pdd.localhost/proxy/api/search?pdduid=", {1, 0, 0}, 1, 0},   // no scheme in the pattern
        {"https://m.pdd.localhost/PROXY/api/search?pdduid=", {1, 0, 0}, 0, 0},  // case-sensitive
        {p2, {1, 0, 0}, 1, 0},
        {p2, {0, 0, 0}, 0, 0},
        {v1, {0, 0, 0}, 0, 1},
        {v1, {1, 1, 1}, 0, 1},
        // P1 is decided before the verification check; without a run the check is reached.
        {p1 + "&r=m.pdd.localhost/psnl_verification.html?VerifyAuthToken=", {1, 0, 0}, 1, 0},
        {p1 + "&r=m.pdd.localhost/psnl_verification.html?VerifyAuthToken=", {0, 0, 0}, 0, 1},
        {a1, {0, 0, 1}, 1, 0},
        {a1, {1, 1, 0}, 0, 0},
        {"http://data.a1688.localhost/data/ajax/get_premium_offer_list.json", {0, 0, 1}, 0, 0},  // https only
        {a2, {0, 0, 1}, 1, 0},
        {a2, {0, 0, 0}, 0, 0},
        {v2, {0, 0, 0}, 0, 1},
        {"https://a1688.localhost/page/offerlist.htm/_____tmd_____/report?x5secdata=zz", {0, 0, 0}, 0, 0},  // no dot
        {v1 + "&next=" + a1, {0, 0, 1}, 1, 1},  // V1 is checked before A1 returns
        {t1, {0, 0, 0}, 1, 0},                  // whether or not a Taobao run is active
        {t1, {0, 1, 0}, 1, 0},
        {t2, {0, 1, 0}, 1, 0},
        {t2, {0, 0, 0}, 0, 0},
        {"http://h5.tb.localhost/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=",
         {0, 1, 0},
         1,
         0},
        {"https://h5.tb.localhost/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.3&appKey=",
         {0, 1, 0},
         0,
         0},
        {"https://unrelated.localhost/", {1, 1, 1}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        setFlags(c.flags);
        // Reset before each case, because a set flag is never cleared by the router and would
        // carry into the next case.
        desk.verification_pending = 0;
        EXPECT_EQ(router->on_capture_request(c.url), c.capture);
        EXPECT_EQ(desk.verification_pending.load(), c.pending);
    }
    // Each verification page is marked as the platform's that met it.
    desk.verification_pending = 0;
    // pending(Platform) tells which platform's marker was met: v1 is counted against Pdd and v2
    // against A1688.
    router->on_capture_request(v1);
    EXPECT_TRUE(desk.verification_pending.pending(Platform::Pdd));
    EXPECT_FALSE(desk.verification_pending.pending(Platform::A1688));
    desk.verification_pending = 0;
    router->on_capture_request(v2);
    EXPECT_FALSE(desk.verification_pending.pending(Platform::Pdd));
    EXPECT_TRUE(desk.verification_pending.pending(Platform::A1688));
    // A set flag is never cleared here.
    desk.verification_pending = 1;
    setFlags({1, 1, 1});
    router->on_capture_request(p1);
    EXPECT_EQ(desk.verification_pending.load(), 1);
}

TEST_F(CaptureRouterTest, RoutesBodiesToTheRightReaderAndKind)
{
    // Delivered as it came: UTF-8, every character kept.
    const std::string bodyUtf8 = "{\"items\":[{\"goods_name\":\"手机壳😀𠮷\"}]}";
    // bodyGbk refers to the very same string as bodyUtf8, so each expectation requires the
    // receiver to get the fired bytes unchanged.
    const std::string& bodyGbk = bodyUtf8;
    struct Case {
        std::string url;
        Flags flags;
        std::vector<Delivery> expected;
    };
    // Kinds differ per address. Pdd search is 0 and its shop goods is 1; Taobao search paging is 1
    // and its recommendation is 0; A1688 shop data is 1. The Taobao search-paging case has no flag
    // set and is still delivered.
    const Case cases[] = {
        {"https://m.pdd.localhost/proxy/api/search?pdduid=1", {1, 0, 0}, {{"pdd", 0, bodyGbk}}},
        {"https://m.pdd.localhost/proxy/api/api/turing/mall/query_cat_goods?pdduid=1",
         {1, 0, 0},
         {{"pdd", 1, bodyGbk}}},
        {"https://s.tb.localhost/search?data-key=s&data-value=88", {0, 0, 0}, {{"taobao", 1, bodyGbk}}},
        {"https://h5.tb.localhost/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=9",
         {0, 1, 0},
         {{"taobao", 0, bodyGbk}}},
        {"https://h5.a1688.localhost/h5/mtop.1688.shop.data.get/1.0/?jsv=1", {0, 0, 1}, {{"1688", 1, bodyGbk}}},
        {"https://m.pdd.localhost/psnl_verification.html?VerifyAuthToken=1", {1, 1, 1}, {}},  // never captured
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        setFlags(c.flags);
        // Delivered on a thread of the module's, as the real module does.
        std::thread([&] { module.fireResponse(browser, c.url, bodyUtf8); }).join();
        EXPECT_EQ(takeDelivered(), c.expected);
    }
}

TEST_F(CaptureRouterTest, BrokenBytesAreReplacedAndTheBodyStillDelivered)
{
    const std::string p1 = "https://m.pdd.localhost/proxy/api/search?pdduid=1";
    struct Case {
        const char* name;
        std::string received;
        std::string delivered;
    };
    const Case cases[] = {
        {"well-formed", "{\"t\":\"表情😀\"}", "{\"t\":\"表情😀\"}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"t\":\"壳\"}", "{\"t\":\"壳\"}"},
        {"invalid and cut",
         "{\"t\":\"a\xFF"
         "b\xF0\x9F\x98\"}",
         "{\"t\":\"a\uFFFD"
         "b\uFFFD\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setFlags({1, 0, 0});
        std::thread([&] { module.fireResponse(browser, p1, c.received); }).join();
        EXPECT_EQ(takeDelivered(), (std::vector<Delivery>{{"pdd", 0, c.delivered}}));
    }
}

// A body is dropped if its platform is no longer running when it arrives, even though its request
// was captured while running. The Taobao recommendation and A1688 premium-offer bodies that follow
// are dropped too, because neither platform is running.
TEST_F(CaptureRouterTest, FlagsAreTestedAgainAtDelivery)
{
    const std::string p1 = "https://m.pdd.localhost/proxy/api/search?pdduid=1";
    setFlags({1, 0, 0});
    ASSERT_EQ(router->on_capture_request(p1), 1);
    desk.of(desk::Platform::Pdd).running = 0;  // stop pressed before the body arrives
    // Called directly with no request id, unlike the module path.
    router->on_captured_response(p1, "{}");
    EXPECT_TRUE(takeDelivered().empty());

    const std::string t2 =
        "https://h5.tb.localhost/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=";
    router->on_captured_response(t2, "{}");
    router->on_captured_response("https://data.a1688.localhost/data/ajax/get_premium_offer_list.json",
                                 "cb({\"data\":{}})");
    EXPECT_TRUE(takeDelivered().empty());
}

// The body must come wrapped as name( ... ), and only the JSON between the parentheses is
// delivered; "cb({\"data\":{}})" yields {"data":{}}. In the failing cases an expected empty string
// means the test demands no delivery at all, not an empty one.
TEST_F(CaptureRouterTest, PremiumOfferListIsRewrapped)
{
    const std::string a1 = "https://data.a1688.localhost/data/ajax/get_premium_offer_list.json?cb=jQuery1";
    setFlags({0, 0, 1});
    struct Case {
        std::string bodyUtf8;
        std::string expected;  // empty: dropped
    };
    const Case cases[] = {
        {"jQuery1({\"data\":{\"content\":{\"offerList\":[{\"subject\":\"女装\"}]}}})",
         "{\"data\":{\"content\":{\"offerList\":[{\"subject\":\"女装\"}]}}}"},
        {"cb({\"data\":{}})", "{\"data\":{}}"},
        {"{\"data\":{\"a\":1}}", ""},             // no callback parentheses
        {"cb({\"data\":{\"a\":\"x})y\"}})", ""},  // "})" inside the text cuts it short
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodyUtf8);
        // The flags are set once before the loop; only A1688 is running throughout.
        std::thread([&] { module.fireResponse(browser, a1, c.bodyUtf8); }).join();
        const auto got = takeDelivered();
        if (c.expected.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], (Delivery{"1688", 0, c.expected}));
        }
    }
}

// on_captured_response is called here on the thread running the Qt application, and the receiver
// must still run on a different thread. serveUntil waits until all three bodies have been counted,
// and fails the test if it gives up.
TEST_F(CaptureRouterTest, BodiesHandedOverOnTheGuiThreadAreReadElsewhere)
{
    scraping_test::app();
    std::atomic<QThread*> readOn{nullptr};
    std::atomic<int> count{0};
    CaptureReceivers receivers;
    receivers[desk::Platform::Taobao] = [&](int, const std::string&) {
        readOn = QThread::currentThread();
        count++;
    };
    CaptureRouter guiRouter(desk, receivers);
    for (int i = 0; i < 3; ++i)
        guiRouter.on_captured_response("https://s.tb.localhost/search?data-key=s&data-value=1", "{}");
    ASSERT_TRUE(scraping_test::serveUntil([&] { return count == 3; }));
    EXPECT_NE(readOn.load(), QThread::currentThread());
}

// The reader adds five rows and blocks after the second until stop has been pressed. All five rows
// must still reach the table, and stop_run must report true. After the stop, the router must
// neither capture nor read another Pdd body, so read stays at 5.
TEST_F(CaptureRouterTest, BodyBeingReadWhenStopIsPressedIsReadToItsEnd)
{
    install_product_tables(desk);
    std::atomic<int> read{0};
    std::atomic<bool> stopped{false};
    CaptureReceivers receivers;
    receivers[desk::Platform::Pdd] = [&](int, const std::string&) {
        BatchTally tally;
        for (int i = 0; i < 5; ++i) {
            add_product_and_pause(desk.of(desk::Platform::Pdd), {"t", std::to_string(i), "", "", ""}, tally);
            if (++read == 2)
                while (!stopped)
                    std::this_thread::yield();
        }
        report_batch_tally(desk.of(desk::Platform::Pdd), 5, tally.duplicates);
    };
    CaptureRouter pddRouter(desk, receivers);
    // The callback given to start_run only pauses, so the run does nothing further by itself until
    // stop_run.
    start_run(desk, Platform::Pdd, {[] { pause_pumping(1, TimeUnit::Hours); }, {}, {}});
    const std::string p1 = "https://m.pdd.localhost/proxy/api/search?pdduid=1";
    ASSERT_EQ(pddRouter.on_capture_request(p1), 1);
    // Delivery runs on its own thread because the reader blocks mid-body until the test presses
    // stop.
    std::thread delivery([&] { pddRouter.on_captured_response(p1, "{}"); });
    // Waits until two rows are in, so the stop lands while the body is half read.
    while (read < 2)
        std::this_thread::yield();
    EXPECT_TRUE(stop_run(desk, Platform::Pdd));
    stopped = true;
    delivery.join();
    EXPECT_EQ(desk.of(desk::Platform::Pdd).table->rowCount(), 5u);
    // ... and the next one is neither captured nor read.
    EXPECT_EQ(pddRouter.on_capture_request(p1), 0);
    pddRouter.on_captured_response(p1, "{}");
    EXPECT_EQ(read.load(), 5);
}

// A body still waiting when its run is stopped and another one started
// belongs to the earlier run: it is dropped, and the new run's own bodies
// are read.
TEST_F(CaptureRouterTest, BodyOfAnEarlierRunIsNotReadIntoTheNextOne)
{
    struct Case {
        Platform platform;
        std::string url;
        const char* reader;
        int kind;
    };
    const Case cases[] = {
        {Platform::Pdd, "https://m.pdd.localhost/proxy/api/search?pdduid=1", "pdd", 0},
        {Platform::Pdd, "https://m.pdd.localhost/proxy/api/api/turing/mall/query_cat_goods?pdduid=1", "pdd", 1},
        {Platform::A1688, "https://h5.a1688.localhost/h5/mtop.1688.shop.data.get/1.0/?jsv=1", "1688", 1},
        {Platform::Taobao,
         "https://h5.tb.localhost/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=9",
         "taobao", 0},
    };
    // Product tables are installed once for all cases; each case stops its run at the end so the
    // next one starts cleanly.
    install_product_tables(desk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto start = [&] {
            auto wait = [] { pause_pumping(1, TimeUnit::Hours); };
            start_run(desk, c.platform, {wait, wait, {}});
            // Sets running explicitly so every platform's request is captured after start_run,
            // whatever start_run itself sets.
            desk.of(c.platform).running = 1;  // the Taobao runs set it themselves
        };
        start();
        // The id r1 ties this capture to the run started just above.
        ASSERT_EQ(router->on_capture_request(c.url, "r1"), 1);
        // Stop and start again while the body still waits for the reader.
        stop_run(desk, c.platform);
        start();
        // Delivered on a thread of the module's, as the real module does.
        auto deliver = [&](const std::string& requestId, const std::string& body) {
            std::thread([&] { router->on_captured_response(c.url, body, requestId); }).join();
        };
        // r1 was captured in the run that was stopped, so its body must reach no reader even
        // though the same platform is running again.
        deliver("r1", "{\"run\":1}");
        EXPECT_TRUE(takeDelivered().empty());

        // Two captures of the new run under fresh ids must each be delivered once, in the order
        // delivered.
        ASSERT_EQ(router->on_capture_request(c.url, "r2"), 1);
        ASSERT_EQ(router->on_capture_request(c.url, "r3"), 1);
        deliver("r2", "{\"run\":2}");
        deliver("r3", "{\"run\":2}");
        EXPECT_EQ(takeDelivered(),
                  (std::vector<Delivery>{{c.reader, c.kind, "{\"run\":2}"}, {c.reader, c.kind, "{\"run\":2}"}}));
        stop_run(desk, c.platform);
    }
}

// Each body is matched to its own request, never to another one of the same
// address: a capture whose body never came (an aborted or failed request)
// neither takes a later body nor outlives its run.
TEST_F(CaptureRouterTest, EachBodyIsMatchedToItsOwnRequest)
{
    const std::string p1 = "https://m.pdd.localhost/proxy/api/search?pdduid=1";
    const std::string t1 = "https://s.tb.localhost/search?data-key=s&data-value=44";
    // Waiting checks captures_waiting, the count of captured requests whose body has not yet been
    // matched.
    enum class Op { Start, Stop, Capture, Deliver, Waiting };
    struct Step {
        Op op;
        std::string id;    // Capture, Deliver: the request
        std::string body;  // Deliver
        std::size_t waiting = 0;
    };
    struct Case {
        const char* name;
        std::string url;
        std::vector<Step> steps;
        std::vector<std::string> read;  // the bodies the reader got, in order
    };
    // Helpers that keep each case's step list short; only waiting fills the count field.
    auto start = [] { return Step{Op::Start, "", ""}; };
    auto stop = [] { return Step{Op::Stop, "", ""}; };
    auto capture = [](const char* id) { return Step{Op::Capture, id, ""}; };
    auto deliver = [](const char* id, const char* body) { return Step{Op::Deliver, id, body}; };
    auto waiting = [](std::size_t n) { return Step{Op::Waiting, "", "", n}; };
    // In the "never came" case, capture a stays waiting after b is delivered. The stop and restart
    // drop it, so the count goes back to 0 and the late body for a is not read. Capturing the same
    // id twice leaves one waiting entry and one delivery. Taobao search paging is captured with no
    // run, never counts as waiting, and is read each time its id is delivered.
    const Case cases[] = {
        {"a capture of run 1 that never came, then the same address in run 2",
         p1,
         {start(), capture("r1"), stop(), start(), capture("r2"), deliver("r2", "run 2")},
         {"run 2"}},
        {"two captures of one run delivered out of order",
         p1,
         {start(), capture("a"), capture("b"), deliver("b", "b"), deliver("a", "a")},
         {"b", "a"}},
        {"two captures of one address, one per run, the later one delivered first",
         p1,
         {start(), capture("a"), stop(), start(), capture("b"), deliver("b", "b"), deliver("a", "a")},
         {"b"}},
        {"the body of a stopped run", p1, {start(), capture("a"), stop(), deliver("a", "a")}, {}},
        {"the body of a run that ended before the next one began",
         p1,
         {start(), capture("a"), stop(), start(), deliver("a", "a"), capture("b"), deliver("b", "b")},
         {"b"}},
        {"a capture whose body never came goes with its run",
         p1,
         {start(), capture("a"), capture("b"), deliver("b", "b"), waiting(1), stop(), start(), waiting(0),
          deliver("a", "late"), capture("c"), waiting(1), deliver("c", "c"), waiting(0)},
         {"b", "c"}},
        {"a redirect decided again under the same id is delivered once",
         p1,
         {start(), capture("a"), capture("a"), waiting(1), deliver("a", "a")},
         {"a"}},
        {"Taobao search paging is captured with no run and read by its id",
         t1,
         {capture("t"), waiting(0), deliver("t", "t"), deliver("t", "again")},
         {"t", "again"}},
    };
    install_product_tables(desk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wait = [] { pause_pumping(1, TimeUnit::Hours); };
        for (const auto& step : c.steps) {
            switch (step.op) {
            // Every Start and Stop acts on Pdd. The Taobao case has no Start step, so its capture
            // has to succeed with no run active.
            case Op::Start: start_run(desk, Platform::Pdd, {wait, wait, {}}); break;
            case Op::Stop: stop_run(desk, Platform::Pdd); break;
            case Op::Capture: ASSERT_EQ(router->on_capture_request(c.url, step.id), 1); break;
            case Op::Deliver:
                // On a thread of the module's, as the real module does.
                std::thread([&] { router->on_captured_response(c.url, step.body, step.id); }).join();
                break;
            case Op::Waiting: EXPECT_EQ(router->captures_waiting(), step.waiting); break;
            }
        }
        std::vector<Delivery> expected;
        for (const auto& body : c.read)
            expected.push_back({c.url == t1 ? "taobao" : "pdd", c.url == t1 ? 1 : 0, body});
        EXPECT_EQ(takeDelivered(), expected);
        // Ends any Pdd run still open, so the next case starts with no run and with no captures
        // left waiting from this one.
        stop_run(desk, Platform::Pdd);
    }
}
