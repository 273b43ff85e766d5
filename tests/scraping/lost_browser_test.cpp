// A browser whose DevTools connection went: the desk says so in the
// platform's log, a run going on that browser ends as failed (recorded as
// cut short, flags and buttons as after a stop) instead of waiting for
// pages and data that never come, and the browser's coming back is logged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "tests/common/scripted_module.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/lost_browser.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "tests/common/log_messages.h"
#include "tests/common/temp_dir_test.h"

using namespace desk;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

class LostBrowserTest : public test_support::TempDirTest {
protected:
    LostBrowserTest() : TempDirTest("lost_browser_test_") {}

    void SetUp() override
    {
        TempDirTest::SetUp();
        config::resetHosts();
        config::setHost(config::kind::time_source, "127.0.0.1:9");  // log stamps stay on loopback
    }
    void TearDown() override
    {
        flush_log();
        config::resetHosts();
        TempDirTest::TearDown();
    }

    // A desk with its store, the handler the module calls, and a browser
    // for Pinduoduo (the phone one) and JD, each its platform's.
    struct World {
        explicit World(const std::filesystem::path& dir)
        {
            desk.dataDir = (dir / std::to_string(++count)).string();
            std::filesystem::create_directories(desk.dataDir);
            install_product_tables(desk);
            handler.setBrowserLostRoutine([this](const BrowserRef& b) { end_runs_on_lost_browser(desk, b); });
            module.ModuleInitialize(&handler, {}, false, false);
            pdd = module.CreateBrowser("https://m.pdd.localhost/", nullptr, 0, 0, 10, 10, "", 0, "", kPhoneBrowserTag);
            jd = module.CreateBrowser("https://jd.localhost/", nullptr, 0, 0, 10, 10, "", 0, "");
            desk.of(desk::Platform::Pdd).setBrowser(pdd, pdd->GetHostWindow());
            desk.of(desk::Platform::Jd).setBrowser(jd, jd->GetHostWindow());
        }
        ~World()
        {
            // The runs reach into the desk: over before it goes.
            for (auto& state : desk.platforms)
                if (state.worker) {
                    state.worker->stop();
                    state.worker->waitFinished(10s);
                }
            if (desk.store)
                desk.store->close();
            flush_log();
        }
        void startRun(Platform platform)
        {
            auto wait = [] { pause_pumping(1, TimeUnit::Hours); };
            start_run(desk, platform, {wait, wait, {}});
        }
        RunEnd lastEnd(Platform platform)
        {
            desk.store->flush();
            const auto runs = desk.store->store()->runs(store_platform(platform));
            return !runs || runs->empty() ? RunEnd::Running : runs->front().end;  // the latest first
        }
        Lines log(Platform platform) { return test_support::log_messages(desk.of(platform).page); }

        static inline int count = 0;
        DeskState desk;
        DeskNotificationHandler handler{desk};
        ScriptedModule module;
        BrowserRef pdd, jd;
    };
};

}  // namespace

TEST_F(LostBrowserTest, ARunOnALostBrowserEndsAsFailed)
{
    enum class Event { Lost, Unavailable };
    struct Case {
        const char* name;
        Event event;
        bool runGoing;
        Lines pddLines;
    };
    const Case cases[] = {
        {"lost during a run", Event::Lost, true, {kBrowserLostLine, kRunBrowserLostLine}},
        {"lost with no run", Event::Lost, false, {kBrowserLostLine}},
        {"not drivable any more during a run", Event::Unavailable, true, {kUndrivableBrowserLine, kRunBrowserLostLine}},
        {"not drivable any more with no run", Event::Unavailable, false, {kUndrivableBrowserLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w(dir);
        if (c.runGoing)
            w.startRun(Platform::Pdd);
        w.startRun(Platform::Jd);  // its browser stays: its run goes on
        const auto pddWorker = w.desk.of(desk::Platform::Pdd).worker;
        if (c.event == Event::Lost)
            w.module.fireBrowserLost(w.pdd, "the DevTools channel's process ended");
        else
            w.module.fireBrowserUnavailable(w.pdd, "the DevTools channel did not answer");

        EXPECT_EQ(w.log(Platform::Pdd), c.pddLines);
        if (c.runGoing) {
            ASSERT_TRUE(pddWorker);
            EXPECT_TRUE(pddWorker->stopRequested());
            EXPECT_TRUE(pddWorker->waitFinished(10s));  // ends instead of waiting for ever
            EXPECT_EQ(w.desk.of(desk::Platform::Pdd).running.load(), 0);
            EXPECT_TRUE(w.desk.of(desk::Platform::Pdd).page.isEnabled(run_control_names(Platform::Pdd).startButton));
            EXPECT_FALSE(w.desk.of(desk::Platform::Pdd).page.isEnabled(run_control_names(Platform::Pdd).stopButton));
            EXPECT_EQ(w.lastEnd(Platform::Pdd), RunEnd::Failed);
        }
        EXPECT_FALSE(w.desk.of(desk::Platform::Jd).worker->stopRequested());
        EXPECT_EQ(w.lastEnd(Platform::Jd), RunEnd::Running);
        EXPECT_TRUE(w.log(Platform::Jd).empty());
    }
}

// The lost browser comes back: said once, and what was set through the lost
// connection (the phone emulation) is set again.
TEST_F(LostBrowserTest, ABrowserThatComesBackSaysSoAndIsEmulatedAgain)
{
    World w(dir);
    auto phone = w.module.browsers()[0];
    w.module.fireBrowserReady(w.pdd);  // the first time: nothing to say
    const std::size_t firstCalls = phone->calls().size();
    EXPECT_GT(firstCalls, 0u);
    w.module.fireBrowserLost(w.pdd, "the DevTools channel's process ended");
    w.module.fireBrowserReady(w.pdd);
    w.module.fireBrowserReady(w.pdd);  // ready again later: nothing more to say
    EXPECT_EQ(w.log(Platform::Pdd), (Lines{kBrowserLostLine, kBrowserBackLine}));
    EXPECT_EQ(phone->calls().size(), 3 * firstCalls);
    EXPECT_TRUE(w.log(Platform::Jd).empty());
}
