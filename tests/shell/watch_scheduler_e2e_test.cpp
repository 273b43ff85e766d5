// The desk's watch runner against the sandbox: a watch (a shop, then a
// keyword) asked to run while the user's run holds its page waits; once the
// page is idle it runs on the page's own browser, is marked in the store and
// shows its outcome in the watch window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/core/activity_log.h"
#include "desk/core/page_defaults.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/desk_wiring.h"
#include "desk/shell/history_window.h"
#include "desk/shell/main_window.h"
#include "desk/shell/startup_sequence.h"
#include "desk/shell/watch_scheduler.h"
#include "desk/shell/watch_window.h"
#include "desk/watch/schedule.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/sandbox_main.h"

using namespace desk;

namespace {

// Starts null and is handed to the test runner in main; the test body does not read it.
sandbox::Sandbox* box = nullptr;

// Turns UTF-8 literals into QString, so non-ASCII widget object names match.
QString q(const char* s) { return QString::fromUtf8(s); }

TEST(WatchSchedulerE2e, ADueWatchWaitsForTheUsersRunThenRunsOnThePagesBrowser)
{
    QTemporaryDir dataDir;
    DeskState desk;
    // Run and data folders both point at the temporary folder, removed with the test.
    desk.runDir = desk.dataDir = dataDir.path().toStdString();
    init_page_defaults(desk);
    install_product_tables(desk);
    // Stops here when the store is not active, since later steps dereference the store's results.
    ASSERT_TRUE(desk.store->active());
    DeskNotificationHandler handler(desk);
    MainWindow window(desk);
    DeskWiring wiring(window, desk, handler);
    qt::QtBrowserModule module;
    // The window is shown only after its creation steps succeed.
    ASSERT_TRUE(run_window_creation_steps(window, module, handler, wiring.startup_hooks()));
    window.show();
    // Choosing this option and pressing the button makes the page open its browser; the next wait
    // gives it 30 seconds.
    window.findChild<QRadioButton*>(q("单选框_京东_关键词"))->setChecked(true);
    QTest::mouseClick(window.findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk.of(Platform::Jd).browser() != nullptr; }, 30000));
    BrowserRef jd = desk.of(Platform::Jd).browser();
    // The page must be on its home address and fully loaded, so no load is still in flight when
    // the watches start.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return currentUrl(jd) == endpoints::jd_home() && evaluateScript(jd, "document.readyState") == "complete";
        },
        30000));

    auto* scheduler = window.findChild<WatchScheduler*>();
    ASSERT_NE(scheduler, nullptr);
    Store* store = desk.store->store();
    struct Case {
        RunKind kind;
        std::string target;
        long long pages;
        // The shop case has pages 0, and only the keyword case sets a page count.
        long long rows;  // read by the run, duplicates too
    };
    // The shop's one page; the keyword's two pages (3 and 2 products).
    const std::vector<Case> cases{{RunKind::Shop, "1000000127", 0, 3}, {RunKind::Keyword, "笔记本", 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        WatchRecord w;
        w.platform = static_cast<int>(Platform::Jd);
        w.kind = c.kind;
        w.target = c.target;
        w.pages = c.pages;
        w.delayMs = 300;
        w.schedule = watch::toStored(*watch::parseEvery("6h"));
        w.createdAt = 1;
        // Dereferenced on the assumption that adding the watch succeeded.
        const long long id = *store->addWatch(w);

        // The user's run holds the page: the watch waits.
        desk.of(Platform::Jd).running.store(1);
        // With the page's running flag set, runNow leaves running() at 0: the watch is held back,
        // not started.
        scheduler->runNow(id);
        EXPECT_EQ(scheduler->running(), 0);
        desk.of(Platform::Jd).running.store(0);
        // check is called on every poll, so the held watch starts as soon as the flag is cleared;
        // on timeout the page's log is printed.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                scheduler->check();
                return scheduler->running() == id;
            },
            10000))
            << support::toUtf8(desk.of(Platform::Jd).page.logText());

        // A real run through the sandbox, given up to three minutes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler->running() == 0; }, 180000));
        // Store and log are flushed before reading, so lastRun and the log text include this run.
        desk.store->flush();
        flush_log();
        const std::string log = support::toUtf8(desk.of(Platform::Jd).page.logText());
        const auto kept = **store->watch(id);
        ASSERT_GT(kept.lastRun, 0) << log;
        const auto run = **store->run(kept.lastRun);
        EXPECT_EQ(run.end, RunEnd::Finished);
        EXPECT_EQ(run.kind, c.kind);
        EXPECT_EQ(run.target, c.target);
        // Rows read count duplicates too, so added plus duplicates must match: 3 for the shop,
        // 3+2=5 for the keyword.
        EXPECT_EQ(run.rowsAdded + run.duplicates, c.rows) << log;
        // The page log names the watch by "#id" with the finished outcome.
        EXPECT_NE(log.find("#" + std::to_string(id) + " 采集结束：finished"), std::string::npos) << log;

        // Not due again: a look finds nothing to run.
        scheduler->check();
        // The schedule's next time lies in the future, so check starts nothing.
        EXPECT_EQ(scheduler->running(), 0);
        // A fresh window reads the store now, so it lists the lastRun just kept.
        WatchWindow list(desk.store, scheduler);
        auto* table = list.findChild<QTableWidget*>(q("监控_列表"));
        ASSERT_GE(table->rowCount(), 1);
        // Watches are listed oldest first, so in the second pass the keyword watch is row 1.
        const int row = table->rowCount() - 1;  // the newest watch
        // Column 6 shows "#run " followed by the run end's display text, with the raw end name as
        // its tooltip.
        EXPECT_EQ(table->item(row, 6)->text(),
                  QStringLiteral("#%1 ").arg(kept.lastRun) + run_end_text(RunEnd::Finished));
        EXPECT_EQ(table->item(row, 6)->toolTip(), q("finished"));
    }
    window.close();
}

}  // namespace

// Runs the tests with the sandbox through the shared test main.
int main(int argc, char** argv) { return test_support::runDeskTestsWithSandbox(argc, argv, box); }
