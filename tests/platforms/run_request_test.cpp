// Runs started from a request alone: no page form is filled (and what the
// page's fields say is ignored), nothing goes to the page's log, and the
// events come in the order the run makes them.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/hosts.h"
#include "tests/common/scripted_module.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/page_defaults.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/jd/jd_scraper.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/page_scripts.h"
#include "desk/platforms/pdd/pdd_scraper.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "support/text.h"
#include "tests/common/log_messages.h"
#include "tests/common/wait.h"

using namespace desk;
using namespace std::chrono_literals;
using test_support::waitFor;

namespace {

// Every event of a run as one line, in arrival order.
class EventLog {
public:
    // Builds callbacks that each append one formatted line. They capture this, so the log must
    // outlive the run. TearDown stops and waits for every worker before the fixture's members go.
    RunEvents events()
    {
        RunEvents e;
        e.logLine = [this](const std::string& line) { add("log " + support::toUtf8(line)); };
        e.pageBegun = [this](long page, long pages) {
            add("page " + std::to_string(page) + "/" + std::to_string(pages));
        };
        e.rowsAdded = [this](long products, long duplicates) {
            add("rows " + std::to_string(products) + " " + std::to_string(duplicates));
        };
        e.verificationMet = [this] { add("verification met"); };
        e.verificationCleared = [this] { add("verification cleared"); };
        // The outcome is written as its integer value. ended() below builds the same text, so the
        // expected lines match this format.
        e.ended = [this](RunOutcome outcome) { add("ended " + std::to_string(static_cast<int>(outcome))); };
        return e;
    }
    std::vector<std::string> lines() const
    {
        // Returns a copy under the lock, because add() is reached from the run's callbacks while
        // the test thread reads.
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t size() const { return lines().size(); }

private:
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string ended(RunOutcome outcome) { return "ended " + std::to_string(static_cast<int>(outcome)); }

// Builds a page-list answer. For example, {"41","42"} gives two items with spid 41 and 42, titles
// 商品41 and 商品42, price 1 and dpID 88.
std::string jdItems(std::initializer_list<const char*> ids)
{
    std::string s = R"({"item":[)";
    for (const char* id : ids) {
        // A comma is added only after a previous item's closing brace. The first item follows '['
        // and gets none.
        if (s.back() == '}')
            s += ",";
        s +=
            std::string(R"({"title":"商品)") + id + R"(","spid":")" + id + R"(","price":"1","commit":"9","dpID":"88"})";
    }
    return s + "]}";
}

class RunFromRequest : public ::testing::Test {
protected:
    // Hosts point at localhost names, so the addresses a run loads can be compared as exact
    // strings.
    void SetUp() override
    {
        config::resetHosts();
        config::setHost(config::kind::time_source, "");
        config::setHost(config::kind::jd_shop, "mall.jd.localhost:8443");
        config::setHost(config::kind::jd_item, "item.jd.localhost");
        config::setHost(config::kind::pdd_mobile, "m.pdd.localhost:8443");
        config::setHost(config::kind::pdd_goods, "goods.pdd.localhost");
        install_product_tables(desk);
        // No page defaults: the page form is empty. Where a field says
        // something, the request must win.
        for (auto& state : desk.platforms) {
            const auto& n = run_control_names(state.platform);
            state.page.setText(n.shopField, "999");
            state.page.setText(n.delayField, "600000");
            state.page.setCurrentIndex(n.modeTab, 0);
        }
        desk.of(Platform::Jd).page.setCurrentIndex(kJdSortBox, 4);
        jd = std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 0, 0, "", 0, "jd", 0});
        desk.of(Platform::Jd).setBrowser(jd, jd->GetHostWindow());
        // Each platform gets its own scripted browser, and the pdd one is made current.
        pdd = std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 0, 0, "", 0, "pdd", 0});
        desk.of(Platform::Pdd).setBrowser(pdd, pdd->GetHostWindow());
        desk.setCurrent(pdd, nullptr);
    }
    // Stops any worker still going and waits up to 10 s each, so no callback into log or desk
    // fires afterwards. Then it checks that every page log stayed empty, a condition each test
    // here must meet.
    void TearDown() override
    {
        for (auto& state : desk.platforms)
            if (state.worker) {
                state.worker->stop();
                state.worker->waitFinished(10s);
            }
        // The page's log heard nothing of these runs.
        for (auto& state : desk.platforms)
            EXPECT_TRUE(test_support::log_messages(state.page).empty());
        config::resetHosts();
    }

    // Delay 0 lets the run's page steps follow one another without a pause.
    static RunRequest request(Platform platform, RunRequest::Kind kind, std::string target)
    {
        RunRequest r;
        r.platform = platform;
        r.kind = kind;
        r.target = std::move(target);
        r.delayMs = 0;
        return r;
    }

    DeskState desk;
    std::shared_ptr<ScriptedBrowser> jd, pdd;
    EventLog log;
};

}  // namespace

// The shop states 60 products over two pages but lists only three distinct ones. Page 1 gives 41
// and 42, and page 2 gives 42 and 43, so the rows lines read "2 0" then "2 1". The table ends with
// three rows and the outcome is Short.
TEST_F(RunFromRequest, JdShopRunReadsTheRequestsShopAndSortAndReportsEachPage)
{
    const std::string appId = page_script("jd_app_id"), count = page_script("jd_page_count"),
                      shop = page_script("jd_shop_page");
    // Answers depend on both the script and the frame's current address. The app-id script yields
    // 777 only on the index page, and the shop script tells page 1 from page 2 by the
    // "-1-1-60.html" tail.
    jd->frame()->setAnswerCallback([&](const std::string& s) -> std::string {
        const std::string url = jd->frame()->GetURL().value_or(std::string());
        if (s == appId && url.find("/index-") != std::string::npos)
            return "777";
        if (s == count)
            return "60";  // two pages, as the shop states 60 products; it lists 3: the run comes back short
        if (s == shop && url.find("-1-1-60.html") != std::string::npos)
            return jdItems({"41", "42"});
        if (s == shop)
            return jdItems({"42", "43"});
        return {};
    });
    RunRequest r = request(Platform::Jd, RunRequest::Kind::Shop, "1000086749");
    r.sort = 2;  // "价格": number 4
    start_run(desk, r, jd_run_routines(desk), log.events());
    // Waits on the worker rather than the log, so every event is in before the comparisons.
    ASSERT_TRUE(waitFor([&] { return desk.of(Platform::Jd).worker->finished(); }, 30000ms));

    // Holds the app id 777, the shop id twice and the sort value 4. Each page appends its number
    // and "-60.html".
    const std::string base = "https://mall.jd.localhost:8443/view_search-777-1000086749-1000086749-0-4-0-0-1-";
    EXPECT_EQ(jd->frame()->loadedUrls(),
              (std::vector<std::string>{
                  "https://mall.jd.localhost:8443/index-1000086749.html?from=pc",
                  base + "1-60.html?isGlobalSearch=0&other=", base + "2-60.html?isGlobalSearch=0&other="}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"log 获取店铺appid成功：777", "page 1/2", "log 整站商品页数：2 正在采集第1页",
                                        "rows 2 0", "page 2/2", "log 整站商品页数：2 正在采集第2页", "rows 2 1",
                                        "log 采集所有商品完成！", ended(RunOutcome::Short)}));
    // Column 5 holds the request's shop id, not the 999 typed into the page's shop field.
    EXPECT_EQ(desk.of(Platform::Jd).table->rowCount(), 3u);
    EXPECT_EQ(desk.of(Platform::Jd).table->row(0)[5], "1000086749");
    // Stopping a run that has ended says nothing more.
    stop_run(desk, Platform::Jd);
    EXPECT_EQ(log.lines().back(), ended(RunOutcome::Short));
}

TEST_F(RunFromRequest, JdShopWithoutAppIdEndsAsShopNotFound)
{
    // No answer callback is set, so every script answers empty. The app-id step fails after only
    // the index page has loaded.
    start_run(desk, request(Platform::Jd, RunRequest::Kind::Shop, "424242"), jd_run_routines(desk), log.events());
    ASSERT_TRUE(waitFor([&] { return desk.of(Platform::Jd).worker->finished(); }, 20000ms));
    EXPECT_EQ(jd->frame()->loadedUrls(),
              std::vector<std::string>{"https://mall.jd.localhost:8443/index-424242.html?from=pc"});
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"log 获取店铺appid失败，请稍后重试！", ended(RunOutcome::ShopNotFound)}));
}

// A keyword run does not end by itself here. Every page answers item 51, which counts as new once
// and as a duplicate afterwards, until stop_run.
TEST_F(RunFromRequest, JdKeywordRunReportsEachPageUntilStoppedThenNothingMore)
{
    const std::string search = page_script("jd_search_page");
    jd->frame()->setAnswerCallback([&](const std::string& s) { return s == search ? jdItems({"51"}) : std::string(); });
    start_run(desk, request(Platform::Jd, RunRequest::Kind::Keyword, support::toGbk("笔记本")), jd_run_routines(desk),
              log.events());
    // Two events show that at least one page was read before the stop.
    ASSERT_TRUE(waitFor([&] { return log.size() >= 2; }, 20000ms));
    EXPECT_TRUE(stop_run(desk, Platform::Jd));
    ASSERT_TRUE(desk.of(Platform::Jd).worker->waitFinished(5000ms));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "rows 1 0");
    // Every line between the first and the last must be a duplicate batch, so no page or log lines
    // appear in this keyword run.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], "rows 1 1");
    EXPECT_EQ(lines.back(), ended(RunOutcome::Stopped));
    // Waits 300 ms after the end to catch any late event; the log must stay unchanged.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.lines(), lines);
}

// The pdd shop run reads through the capture path. The test feeds the data response itself once
// the run has loaded the mall page.
TEST_F(RunFromRequest, PddShopRunsCapturedResponsesCarryTheRequestsShop)
{
    RunRoutines routines = pdd_run_routines(desk);
    // Cleared because it writes to the page's log, which TearDown requires to stay empty.
    routines.saveLoginBesideRun = nullptr;  // it writes to the page's log, beside the run
    start_run(desk, request(Platform::Pdd, RunRequest::Kind::Shop, "600102267"), routines, log.events());
    // Waits until the browser has received key events, taking that as a sign the run is under way
    // before anything is fed in.
    ASSERT_TRUE(waitFor([&] { return !pdd->keyEvents().empty(); }, 20000ms));
    EXPECT_EQ(pdd->frame()->loadedUrls(),
              std::vector<std::string>{"https://m.pdd.localhost:8443/mall_page.html?mall_id=600102267"});
    // What the capture router hands the reader while the run goes.
    desk.verification_pending.raise(Platform::Pdd);
    // has_more is false, so after this single batch the run finishes with one row and the Finished
    // outcome.
    pdd_read_data_response(
        desk, 1,
        R"({"has_more":false,"goods_list":[{"goods_name":"a","goods_id":1,"price_info":"1","sales_tip":"s"}]})");
    ASSERT_TRUE(desk.of(Platform::Pdd).worker->waitFinished(10000ms));
    EXPECT_EQ(desk.of(Platform::Pdd).table->row(0)[5], "600102267");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"verification met", "verification cleared", "rows 1 0",
                                                     "log 商品采集完成", ended(RunOutcome::Finished)}));
}
