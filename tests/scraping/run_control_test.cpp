/*
 * Tests run_control. It covers reading delays from text fields, each platform page's run-control
 * defaults, and how start_run and stop_run drive a RunWorker, the page's start and stop buttons
 * and the running flag. Runs are lambdas handed to start_run as RunRoutines: keyword run, shop run
 * and login save, with most of them waiting in pause_pumping so that a stop is what ends them.
 * Later tests check that a stop takes effect at each kind of wait and during scroll_step's key
 * hold. They also check a stop between a run's checkpoint and the browser call it guards, both
 * direct and carried over to the GUI thread.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desk/browser/qt/gui_call.h"
#include "tests/common/scripted_module.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "desk/scraping/run_control.h"
#include "desk/core/page_defaults.h"
#include "desk/core/desk_state.h"
#include "qt_app.h"

using namespace desk;
using namespace std::chrono_literals;

namespace {

// A run that waits until it is stopped.
void waitForever() { pause_pumping(1, TimeUnit::Hours); }

// Counts how many times each routine starts. The counters are atomic because the routines run on
// the worker thread while the test reads them on the main thread.
struct Recorder {
    std::atomic<int> keyword{0}, shop{0}, save{0};
    // The routines come in the order keyword, shop, save. Keyword and shop wait until stopped, and
    // save returns at once. Each lambda captures this, so the Recorder must outlive the run.
    RunRoutines routines()
    {
        return {[this] {
                    keyword++;
                    waitForever();
                },
                [this] {
                    shop++;
                    waitForever();
                },
                [this] { save++; }};
    }
};

}  // namespace

TEST(RunControl, ReadsDelaysByLeadingDigits)
{
    // Leading blanks and one sign are accepted, and digits are read up to the first other
    // character, so "12ab3" gives 12 and "3.5" gives 3. Text with no leading digits gives 0, and
    // values past the int64 range saturate at INT64_MAX.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"5000", 5000}, {"0", 0},  {"", 0},      {"abc", 0}, {"12ab3", 12},
        {"  42", 42},   {"+7", 7}, {"-20", -20}, {"3.5", 3}, {"99999999999999999999999", INT64_MAX},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(read_leading_number(text), value) << text;

    PageState page(Platform::Jd);
    init_page_defaults(page);
    // Jd's default delay reads 5000. "1500ms" then reads as 1500 because the unit letters end the
    // number.
    EXPECT_EQ(read_run_delay(page), 5000);
    page.setText("编辑框_延时_京东", "1500ms");
    EXPECT_EQ(read_run_delay(page), 1500);
}

// A delay too long for the clock waits as long as the clock can count; it
// never wraps round to no wait at all.
TEST(RunControl, HugeDelaysWaitInsteadOfWrapping)
{
    // The last two texts both read as INT64_MAX, so parsing and waiting are checked together.
    for (const char* text : {"9300000000000", "9223372036854775", "9223372036854775807", "99999999999999999999999"}) {
        SCOPED_TRACE(text);
        const std::int64_t delay = read_leading_number(text);
        RunWorker worker([delay] { pause_pumping(delay); });
        // Still running after 300 ms shows the wait did not collapse to zero, and stop must still
        // end it within 5 s.
        EXPECT_FALSE(worker.waitFinished(300ms)) << "returned at once";
        worker.stop();
        EXPECT_TRUE(worker.waitFinished(5000ms));
    }
}

TEST(RunControl, DefaultsOfTheRunControls)
{
    struct Case {
        Platform platform;
        const char* delayField;
        const char* delay;
        const char* shopField;
        std::string shop;
    };
    // Each platform names its own delay and shop fields and has its own defaults. Taobao's shop
    // default is a whole item link rather than an id.
    const Case cases[] = {
        {Platform::Pdd, "编辑框_延时", "5000", "编辑框_店铺ID_拼多多", "600102267"},
        {Platform::Jd, "编辑框_延时_京东", "5000", "编辑框_店铺ID", "1000086749"},
        {Platform::Taobao, "编辑框_延时_淘宝", "10000", "编辑框_店铺ID_淘宝",
         "https://item.taobao.com/item.htm?id=726679175879"},
        {Platform::A1688, "编辑框_延时_1688", "3000", "编辑框_店铺ID_1688", "shop1480697891346"},
    };
    for (const auto& c : cases) {
        PageState page(c.platform);
        init_page_defaults(page);
        const auto& n = run_control_names(c.platform);
        EXPECT_EQ(page.text(c.delayField), c.delay);
        EXPECT_EQ(page.text(c.shopField), c.shop);
        EXPECT_TRUE(page.isEnabled(n.startButton));
        // A fresh page offers start and not stop.
        EXPECT_FALSE(page.isEnabled(n.stopButton));
    }
}

TEST(RunControl, StartAndStopSequencesOfAllPlatforms)
{
    struct Case {
        Platform platform;
        int mode;
        bool shopRun;
        int flagAfterStart;  // -1: the start leaves the flag alone
        bool clearsPending;
        bool savesLogin;
    };
    // Mode 1 picks the shop run on every platform. The keyword run is mode 0 except on A1688,
    // which uses mode 2. Only Pdd clears verification_pending and runs the login save. Pdd and
    // A1688 set running to 1, while Jd and Taobao leave it alone.
    const Case cases[] = {
        {Platform::Pdd, 0, false, 1, true, true},       {Platform::Pdd, 1, true, 1, true, true},
        {Platform::Jd, 0, false, -1, false, false},     {Platform::Jd, 1, true, -1, false, false},
        {Platform::Taobao, 0, false, -1, false, false}, {Platform::Taobao, 1, true, -1, false, false},
        {Platform::A1688, 2, false, 1, false, false},   {Platform::A1688, 1, true, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << static_cast<int>(c.platform) << " mode " << c.mode);
        DeskState desk;
        PlatformState& state = desk.of(c.platform);
        init_page_defaults(state.page);
        const auto& n = run_control_names(c.platform);
        state.page.setCurrentIndex(n.modeTab, c.mode);
        desk.verification_pending = 1;
        state.running = 7;  // a value no sequence writes
        Recorder rec;

        start_run(desk, c.platform, rec.routines());
        EXPECT_FALSE(state.page.isEnabled(n.startButton));
        EXPECT_TRUE(state.page.isEnabled(n.stopButton));
        EXPECT_EQ(state.running.load(), c.flagAfterStart == -1 ? 7 : c.flagAfterStart);
        EXPECT_EQ(desk.verification_pending.load(), c.clearsPending ? 0 : 1);
        ASSERT_TRUE(state.worker);
        auto worker = state.worker;
        // The routine runs on the worker, so events are served until exactly one of keyword and
        // shop has started.
        EXPECT_TRUE(scraping_test::serveUntil([&] { return rec.keyword + rec.shop == 1; }));
        EXPECT_EQ(rec.shop.load(), c.shopRun ? 1 : 0);
        // Pdd's save routine runs while the run is still live. The count after the stop shows it
        // did not run again.
        if (c.savesLogin)
            EXPECT_TRUE(scraping_test::serveUntil([&] { return rec.save == 1; }));
        EXPECT_FALSE(worker->finished());

        EXPECT_TRUE(stop_run(desk, c.platform));
        EXPECT_TRUE(state.page.isEnabled(n.startButton));
        EXPECT_FALSE(state.page.isEnabled(n.stopButton));
        // stop_run zeroes running on every platform but Jd, where the 7 written before the start
        // survives.
        EXPECT_EQ(state.running.load(), c.platform == Platform::Jd ? 7 : 0);
        EXPECT_TRUE(worker->waitFinished(10s));  // ended at its wait
        // Gives any late save call time to show up before the count is read.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(rec.save.load(), c.savesLogin ? 1 : 0);
    }
}

TEST(RunControl, RunEndingByItselfLeavesTheButtons)
{
    DeskState desk;
    PlatformState& pdd = desk.of(desk::Platform::Pdd);
    init_page_defaults(pdd.page);
    const auto& n = run_control_names(Platform::Pdd);
    pdd.page.setCurrentIndex(n.modeTab, 1);
    // No save routine is given. Mode 1 picks the shop routine, which waits 10 ms and returns.
    start_run(desk, Platform::Pdd, {[] {}, [] { pause_pumping(10); }, {}});
    ASSERT_TRUE(pdd.worker->waitFinished(10s));
    // A run that returns by itself leaves the page as it was. The buttons still show a live run
    // and running stays 1 until stop_run.
    EXPECT_FALSE(pdd.page.isEnabled(n.startButton));
    EXPECT_TRUE(pdd.page.isEnabled(n.stopButton));
    EXPECT_EQ(pdd.running.load(), 1);
    // Stop then finds no live run and gives the page back.
    EXPECT_TRUE(stop_run(desk, Platform::Pdd));
    EXPECT_TRUE(pdd.page.isEnabled(n.startButton));
    EXPECT_FALSE(pdd.page.isEnabled(n.stopButton));
}

TEST(RunControl, PinduoduoStopWithoutWorkerKeepsButtons)
{
    DeskState desk;
    PlatformState& pdd = desk.of(desk::Platform::Pdd);
    const auto& n = run_control_names(Platform::Pdd);
    pdd.page.setEnabled(n.startButton, false);
    pdd.page.setEnabled(n.stopButton, true);
    pdd.running = 1;
    // With no worker, stop_run on Pdd returns false and clears running, but leaves the buttons
    // untouched.
    EXPECT_FALSE(stop_run(desk, Platform::Pdd));
    EXPECT_EQ(pdd.running.load(), 0);
    EXPECT_FALSE(pdd.page.isEnabled(n.startButton));
    EXPECT_TRUE(pdd.page.isEnabled(n.stopButton));
}

TEST(RunControl, NothingHappensForARunAfterItsStop)
{
    DeskState desk;
    install_product_tables(desk);
    PlatformState& taobao = desk.of(desk::Platform::Taobao);
    std::atomic<long> attempts{0};
    // A run that never waits: adds rows and raises its flag as fast as it can.
    start_run(desk, Platform::Taobao,
              {[&] {
                   // The loop has no exit, so the worker can only finish when one of the calls
                   // inside it ends the run after its stop.
                   for (long i = 0;; ++i) {
                       set_run_flag(taobao.running, 1);
                       add_product_row(taobao, {"t", std::to_string(i), "", "", ""});
                       attempts++;
                   }
               },
               {},
               {}});
    // Waits for 100 rows so that the stop lands in the middle of the loop.
    while (taobao.table->rowCount() < 100)
        std::this_thread::yield();
    auto worker = taobao.worker;
    EXPECT_TRUE(stop_run(desk, Platform::Taobao));
    const std::size_t rowsAtStop = taobao.table->rowCount();
    EXPECT_TRUE(worker->waitFinished(10s));
    // The count taken right after stop_run returns must equal the final count, so no add made
    // after the stop reaches the table.
    EXPECT_EQ(taobao.table->rowCount(), rowsAtStop);
    EXPECT_EQ(taobao.running.load(), 0);
    // Every row is whole.
    const auto last = taobao.table->row(rowsAtStop - 1);
    EXPECT_EQ(last[0], std::to_string(rowsAtStop));
    EXPECT_FALSE(last[2].empty());
}

TEST(RunControl, ScrollStepSendsCtrlEndAndReleasesOnStop)
{
    auto browser = std::make_shared<ScriptedBrowser>(ScriptedCreation{});
    BrowserRef ref = browser;
    auto keys = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto& k : browser->keyEvents())
            out.emplace_back(k.virtualKey, k.kind);
        return out;
    };
    // Key events are (virtual key, kind) pairs. Following the test's name, Ctrl and End go down
    // with kind 1 and come up with kind 2, in that order.
    const std::vector<std::pair<int, int>> full = {{17, 1}, {35, 1}, {17, 2}, {35, 2}};

    scroll_step(ref, 0);
    EXPECT_EQ(keys(), full);

    // Stopped during the 500 ms hold: the keys still come up, then the run ends.
    auto second = std::make_shared<ScriptedBrowser>(ScriptedCreation{});
    std::atomic<bool> after{false};
    RunWorker worker([&] {
        scroll_step(second, 0);
        after = true;
    });
    // Waits until both keys are down, which is inside the hold, before stopping.
    while (second->keyEvents().size() < 2)
        std::this_thread::yield();
    worker.stop();
    ASSERT_TRUE(worker.waitFinished(10s));
    // The worker ended inside scroll_step, so the line after it never ran, yet both release events
    // were still sent.
    EXPECT_FALSE(after.load());
    ASSERT_EQ(second->keyEvents().size(), 4u);
    EXPECT_EQ(second->keyEvents()[2].kind, 2);
    EXPECT_EQ(second->keyEvents()[3].kind, 2);

    // Empty browser: nothing to do, no crash.
    scroll_step(nullptr, 0);
}

TEST(RunControl, PausePumpingServesEventsOnTheGuiThread)
{
    scraping_test::app();
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    // On the GUI thread pause_pumping serves queued events while it waits, so the zero-delay timer
    // fires. It returns true here, as it does for zero and negative delays.
    EXPECT_TRUE(pause_pumping(50));
    EXPECT_TRUE(served);
    EXPECT_TRUE(pause_pumping(0));
    EXPECT_TRUE(pause_pumping(-5));
}

TEST(RunControl, StoppedWorkerEndsAtEveryKindOfWait)
{
    for (TimeUnit unit : {TimeUnit::Milliseconds, TimeUnit::Seconds, TimeUnit::Minutes, TimeUnit::Hours}) {
        std::atomic<bool> after{false};
        RunWorker worker([&] {
            // A million of any unit is far longer than the test runs, so only the stop can end
            // this wait.
            pause_pumping(1000000, unit);
            after = true;
        });
        // Gives the worker time to enter its wait before the stop.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(worker.finished());
        worker.stop();
        EXPECT_TRUE(worker.waitFinished(10s));
        EXPECT_FALSE(after.load());
    }
    // A worker dropped while it waits is stopped, not joined.
    std::atomic<bool> after{false};
    {
        RunWorker dropped([&] {
            waitForever();
            after = true;
        });
    }
    // The flag shows the dropped worker never got past its wait.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(after.load());
}

namespace {

// Holds a run between its stop check and the browser call that check
// guards, until the test has pressed stop.
class Latch {
public:
    // Marks arrival, wakes any waitArrived caller, then blocks until release. Both flags only go
    // from false to true, so a Latch serves one crossing.
    void arriveAndWait()
    {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    // Marks arrival without blocking. GuiThreadBrowser uses this so that a latch never released
    // does not hold up its call.
    void arrive()
    {
        std::lock_guard lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
    }
    // Blocks the test thread until arrive or arriveAndWait has run.
    void waitArrived()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return arrived_; });
    }
    // Lets a blocked arriveAndWait continue.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool arrived_ = false, released_ = false;
};

// A browser that carries its calls over to the GUI thread and waits for
// them, the way the real module does from a worker.
class GuiThreadBrowser : public Browser {
public:
    explicit GuiThreadBrowser(Latch& latch) : latch_(latch) {}
    // Every Browser call except Reload does nothing, so reloads is the only thing this browser
    // records.
    std::shared_ptr<Frame> GetMainFrame() override { return nullptr; }
    void SendKeyEvent(int, int) override {}
    // The latch is marked before the increment is carried over with qt::callOnGui. The test can
    // therefore stop the worker after the run's checks and before the GUI thread runs the call.
    void Reload() override
    {
        latch_.arrive();  // checked already, about to be carried over
        qt::callOnGui(QCoreApplication::instance(), [this] { ++reloads; });
    }
    void ShowDevTools() override {}
    void SetFullscreen(bool) override {}
    int GetBrowserTag() override { return 0; }
    void SetDeviceMetricsOverride(int, int, bool, int, int, double, int, int, int) override {}
    void SetTouchEmulationEnabled(bool, int) override {}
    void SetUserAgentOverride(const std::string&, const std::string&, const std::string&) override {}
    WindowHandle GetHostWindow() override { return nullptr; }

    int reloads = 0;  // GUI thread only

private:
    Latch& latch_;
};

}  // namespace

// Stop pressed after the run checked its stop and before the browser call
// that check guards: the call never reaches the browser, whatever it is.
TEST(RunControl, AStopBetweenTheCheckAndTheBrowserCallKeepsTheCallOut)
{
    using Made = std::size_t (*)(ScriptedBrowser&);
    // Each case names a browser wrapper to call and a way to count what reached the
    // ScriptedBrowser through it.
    struct Case {
        const char* name;
        void (*call)(const BrowserRef&);
        Made made;
    };
    const Case cases[] = {
        {"LoadURL", [](const BrowserRef& b) { loadUrl(b, "https://shop.localhost/"); },
         [](ScriptedBrowser& b) { return b.frame()->loadedUrls().size(); }},
        {"EvaluateScript", [](const BrowserRef& b) { evaluateScript(b, "next.click()"); },
         [](ScriptedBrowser& b) { return b.frame()->evaluatedScripts().size(); }},
        {"ExecuteJavaScript", [](const BrowserRef& b) { executeJavaScript(b, "next.click()"); },
         [](ScriptedBrowser& b) { return b.frame()->executedScripts().size(); }},
        {"SendKeyEvent", [](const BrowserRef& b) { sendKeyEvent(b, 35, 1); },
         [](ScriptedBrowser& b) { return b.keyEvents().size(); }},
        {"Reload", [](const BrowserRef& b) { b->Reload(); },
         [](ScriptedBrowser& b) { return static_cast<std::size_t>(b.reloadCount()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeskState desk;
        auto browser = std::make_shared<ScriptedBrowser>(ScriptedCreation{});
        desk.of(desk::Platform::Taobao).setBrowser(browser, browser->GetHostWindow());
        Latch latch;
        // Each case's call runs this hook, which parks the worker until the test has pressed stop.
        browser->setCallHook([&](const std::string&) { latch.arriveAndWait(); });
        std::atomic<bool> returned{false};
        start_run(desk, Platform::Taobao,
                  {[&] {
                       // The checkpoint passes because no stop has been pressed yet.
                       run_checkpoint();
                       c.call(browser);
                       returned = true;
                   },
                   {},
                   {}});
        latch.waitArrived();
        EXPECT_TRUE(stop_run(desk, Platform::Taobao));
        // Release lets the parked worker go on into the call, which must now be dropped.
        latch.release();
        ASSERT_TRUE(desk.of(desk::Platform::Taobao).worker->waitFinished(10s));
        EXPECT_EQ(c.made(*browser), 0u) << "a browser call of the run came after its stop";

        // Without a stop the same call goes through.
        auto again = std::make_shared<ScriptedBrowser>(ScriptedCreation{});
        // The same call from a worker that is never stopped lands exactly once, so the zero above
        // comes from the stop and not from a call that records nothing.
        RunWorker unstopped([&] { c.call(again); });
        ASSERT_TRUE(unstopped.waitFinished(10s));
        EXPECT_EQ(c.made(*again), 1u);
    }
}

// The same with a browser whose calls run on the GUI thread: a stop handled
// there before the carried-over call drops the call.
TEST(RunControl, AStopHandledOnTheGuiThreadBeforeACarriedOverCallDropsIt)
{
    scraping_test::app();
    Latch latch;
    auto browser = std::make_shared<GuiThreadBrowser>(latch);
    std::atomic<bool> after{false};
    RunWorker worker([&] {
        run_checkpoint();
        browser->Reload();
        pause_pumping(0);  // the run's next step
        after = true;
    });
    latch.waitArrived();  // the call is on its way to this thread
    worker.stop();        // the stop button's click comes first
    // worker.stop() has already run on this thread, so when the queued Reload is served it is
    // dropped, and the worker ends without reaching its next step.
    ASSERT_TRUE(scraping_test::serveUntil([&] { return worker.finished(); }));
    EXPECT_EQ(browser->reloads, 0);
    EXPECT_FALSE(after.load());

    // From a worker that is not stopped, the call is made.
    Latch open;
    // The open latch is never released, but Reload only calls arrive, which does not block.
    auto second = std::make_shared<GuiThreadBrowser>(open);
    RunWorker running([&] { second->Reload(); });
    // Serving events lets the queued increment run on this thread, so reloads becomes 1.
    ASSERT_TRUE(scraping_test::serveUntil([&] { return running.finished(); }));
    EXPECT_EQ(second->reloads, 1);
}
