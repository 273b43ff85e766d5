/*
 * Drives HistoryWindow over a store filled through the same run-recording calls the desk uses,
 * then reads its tables, labels and charts by object name. The tests cover the runs list and the
 * changes between a run and the previous run of the same target, a product's observations and
 * chart, exporting the changes, how unreadable parts of the store are reported, how each run
 * ended, the verification meter, and filtering by account. The StoreDeskTest fixture supplies
 * desk, dir and the store. shopRun records one finished JD shop run and flushes it, so a window
 * built afterwards reads it.
 */
#include "desk/shell/history_window.h"

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QLineSeries>
#include <QXYSeries>
#include <QTableWidget>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <thread>

#include "config/hosts.h"
#include "desk/core/accounts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/http_date.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/export/history_export.h"
#include "desk/shell/meter_view.h"
#include "support/text.h"
#include "tests/common/files.h"
#include "tests/common/when_shown.h"
#include "tests/common/store_desk_test.h"
#include "tests/store/damaged_pages.h"
#include "desk/scraping/product_rows.h"

using namespace desk;
using test_support::whenShown;
namespace fs = std::filesystem;

namespace {

// Every call returns one function-local QApplication that lives until the process ends. argc and
// argv are static because QApplication keeps references to them for its whole lifetime.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "history_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// A cell with no item reads as an empty string, so a missing cell fails the comparison instead of
// dereferencing null.
QString cell(QTableWidget* t, int row, int column)
{
    auto* item = t->item(row, column);
    return item ? item->text() : QString();
}

class HistoryWindowTest : public test_support::StoreDeskTest {
protected:
    HistoryWindowTest() : StoreDeskTest("history_window_test_") {}
    void SetUp() override
    {
        // The application must exist before the fixture or the test builds any widget.
        app();
        StoreDeskTest::SetUp();
    }

    // Every run goes to the same JD shop target, 1000086749, so each run after the first has a
    // previous run to compare with.
    void shopRun(const std::vector<ProductRecord>& products)
    {
        store_run_started(*desk, Platform::Jd, RunKind::Shop, "1000086749");
        for (const auto& p : products)
            add_product_row(desk->of(desk::Platform::Jd), p);
        // The flush puts the rows in the store before a window is built to read them.
        store_run_ended(*desk, Platform::Jd, RunEnd::Finished);
        desk->store->flush();
    }
};

}  // namespace

// Worked case for the changes table: item 1's price goes from 10 to 12 and item 2's sales from 5
// to 9. Item 3 is gone and item 4 is new. That gives four change rows, in the order price, sales,
// new, removed.
TEST_F(HistoryWindowTest, ChangesBetweenTwoRunsOfAShopAndAProductsChart)
{
    // The comma and the double quotes force the CSV writer to quote this field.
    const std::string title = "标题, 带\"引号\"";
    shopRun({{title, "1", "10", "5", "s"}, {"b", "2", "20", "5", "s"}, {"c", "3", "30", "5", "s"}});
    shopRun({{title, "1", "12", "5", "s"}, {"b", "2", "20", "9", "s"}, {"d", "4", "40", "1", "s"}});
    // Another shop's run does not mix in.
    store_run_started(*desk, Platform::Jd, RunKind::Shop, "other");
    // A Stopped run with no items, for a different target, so it takes part in no comparison with
    // the shop.
    store_run_ended(*desk, Platform::Jd, RunEnd::Stopped);
    desk->store->flush();

    HistoryWindow window(desk->store);
    window.showPlatform(static_cast<int>(Platform::Jd));
    auto* runs = window.findChild<QTableWidget*>(QStringLiteral("表格_采集记录"));
    ASSERT_TRUE(runs);
    // Three runs, newest first. Column 3 holds the target, column 6 how the run ended and column 7
    // its item count, here the first run's 3.
    ASSERT_EQ(runs->rowCount(), 3);
    EXPECT_EQ(cell(runs, 0, 3), QStringLiteral("other"));  // newest first
    EXPECT_EQ(cell(runs, 1, 6), QStringLiteral("完成"));
    EXPECT_EQ(cell(runs, 2, 7), QStringLiteral("3"));

    // Selecting a run fills both the changes table and the table of that run's items, which holds
    // 1, b and d.
    runs->selectRow(1);  // the second run of the shop, against its previous one
    auto* changes = window.findChild<QTableWidget*>(QStringLiteral("表格_变化"));
    ASSERT_EQ(changes->rowCount(), 4);
    EXPECT_EQ(cell(changes, 0, 0), QStringLiteral("价格变化"));
    EXPECT_EQ(cell(changes, 0, 3), QStringLiteral("10"));
    EXPECT_EQ(cell(changes, 0, 4), QStringLiteral("12"));
    EXPECT_EQ(cell(changes, 1, 0), QStringLiteral("销量变化"));
    EXPECT_EQ(cell(changes, 2, 0), QStringLiteral("新增"));
    EXPECT_EQ(cell(changes, 3, 0), QStringLiteral("下架"));
    auto* items = window.findChild<QTableWidget*>(QStringLiteral("表格_本次数据"));
    EXPECT_EQ(items->rowCount(), 3);

    // The changes as a file: the title with its comma and quotes stays one field.
    const fs::path csv = dir / "changes.csv";
    // The file is GBK text with CRLF line ends. The ID column holds the product link rather than
    // the bare id. The quoted title doubles its inner quotes.
    ASSERT_TRUE(write_changes_csv(window.changes(), csv.string()));
    const std::string bytes = test_support::readFile(csv);
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), support::toGbk("变化,商品标题,商品ID,原值,新值"));
    EXPECT_NE(bytes.find(support::toGbk("价格变化,\"标题, 带\"\"引号\"\"\",") + product_link(Platform::Jd, "1") +
                         ",10,12\r\n"),
              std::string::npos);

    // The button: the save dialog offers the CSV types and the workbook
    // (one table, so not the workbook of all platforms); a name typed
    // without an extension gets the chosen type's.
    QStringList filters;
    // Only three filters here, with no all-platforms workbook. Index 2 picks the workbook, so the
    // typed name changes becomes changes.xlsx.
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->setDirectory(QString::fromStdString(dir.string()));
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        // Only an emitted activated or textActivated makes the dialog switch filter;
        // setCurrentIndex alone emits neither.
        types->setCurrentIndex(2);
        emit types->activated(2);
        emit types->textActivated(types->itemText(2));
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("changes");
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    QString result;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        result = box->text();
        box->accept();
    });
    // Both dialogs run before click() returns, so filters and result are already filled on the
    // next line.
    window.findChild<QPushButton*>(QStringLiteral("按钮_导出变化"))->click();
    EXPECT_EQ(filters, (QStringList{QStringLiteral("表格文件(*.csv)"), QStringLiteral("表格文件，UTF-8 编码(*.csv)"),
                                    QStringLiteral("Excel 工作簿 (*.xlsx)")}));
    EXPECT_EQ(result, QStringLiteral("导出数据成功！"));
    const std::string workbook = test_support::readFile(dir / "changes.xlsx");
    EXPECT_EQ(workbook.substr(0, 2), "PK");  // a workbook, not a CSV under that name

    // A run with no earlier run of its target compares with nothing.
    runs->clearSelection();
    // Row 0 is the other target's only run, so there is nothing to compare it with and the table
    // empties.
    runs->selectRow(0);
    EXPECT_EQ(changes->rowCount(), 0);

    // Product 1 was seen in both shop runs, so it has two observations, the second with price 12.
    // The chart's first series has one point per observation.
    window.showProduct(static_cast<int>(Platform::Jd), product_link(Platform::Jd, "1"));
    auto* observations = window.findChild<QTableWidget*>(QStringLiteral("表格_商品历史"));
    ASSERT_EQ(observations->rowCount(), 2);
    EXPECT_EQ(cell(observations, 1, 2), QStringLiteral("12"));
    auto* chart = window.findChild<QChartView*>(QStringLiteral("图表_价格销量"));
    ASSERT_TRUE(chart && chart->chart());
    ASSERT_EQ(chart->chart()->series().size(), 2);
    EXPECT_EQ(static_cast<QLineSeries*>(chart->chart()->series()[0])->count(), 2);
}

// For each case the test restores the untouched file, damages at most one table's page, reopens
// the store, and checks that every list reading from the damaged table is empty while the error
// label states why.
TEST_F(HistoryWindowTest, AHistoryThatCannotBeReadSaysSoInsteadOfShowingFewerRows)
{
    shopRun({{"a", "1", "10", "5", "s"}, {"b", "2", "20", "5", "s"}});
    shopRun({{"a", "1", "12", "5", "s"}, {"b", "2", "20", "9", "s"}});
    // The store is closed and the desk dropped so that the file can be copied and rewritten below.
    desk->store->close();
    desk.reset();
    const std::string file = (dir / Store::file_name).string();
    // These bytes are rewritten before every case, so the damage from one case does not carry over
    // into the next.
    const std::string pristine = test_support::readFile(file);
    const auto runsPage = test_support::lastLeafPage(file, "runs");
    const auto itemsPage = test_support::lastLeafPage(file, "run_items");
    const auto observationsPage = test_support::lastLeafPage(file, "observations");
    ASSERT_TRUE(runsPage.number && itemsPage.number && observationsPage.number);

    struct Case {
        const char* name;
        test_support::DbPage page;  // damaged; none: the file is sound
        bool afterOpening;          // the runs are read as the store opens: damaged once it is open
        bool wholeFile = false;     // nothing of it is a database
    };
    const Case cases[] = {
        {"sound", {}, false},     {"run items", itemsPage, false}, {"observations", observationsPage, false},
        {"runs", runsPage, true}, {"no store", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 8192 bytes of '#' are not a database at all, so the store must fail to open.
        test_support::writeFile(file, c.wholeFile ? std::string(8192, '#') : pristine);
        if (c.page.number && !c.afterOpening)
            ASSERT_TRUE(test_support::damagePage(file, c.page));
        desk = std::make_unique<DeskState>();
        desk->dataDir = dir.string();
        install_product_tables(*desk);
        // The store reports itself active exactly when the file could be opened as a database.
        ASSERT_EQ(desk->store->active(), !c.wholeFile);
        // The runs are already read during opening, so releasing the cache afterwards makes the
        // window's later reads go to the damaged page.
        if (c.page.number && c.afterOpening) {
            ASSERT_TRUE(test_support::damagePage(file, c.page));
            desk->store->store()->releaseCache();
        }

        HistoryWindow window(desk->store);
        window.showPlatform(static_cast<int>(Platform::Jd));
        auto* runs = window.findChild<QTableWidget*>(QStringLiteral("表格_采集记录"));
        auto* items = window.findChild<QTableWidget*>(QStringLiteral("表格_本次数据"));
        auto* changes = window.findChild<QTableWidget*>(QStringLiteral("表格_变化"));
        auto* observations = window.findChild<QTableWidget*>(QStringLiteral("表格_商品历史"));
        auto* label = window.findChild<QLabel*>(QStringLiteral("标签_历史错误"));
        ASSERT_TRUE(runs && items && changes && observations && label);
        // Row 0 is the second shop run, newest first. Against the first run, a's price and b's
        // sales changed, giving 2 change rows and 2 items.
        if (runs->rowCount() > 0)
            runs->selectRow(0);  // the second run, against the first
        window.showProduct(static_cast<int>(Platform::Jd), product_link(Platform::Jd, "1"));
        // The label shows exactly the text of readError and is hidden exactly when that text is
        // empty.
        const QString said = window.readError();
        EXPECT_EQ(said.isEmpty(), label->isHidden());
        EXPECT_EQ(label->text(), said);

        // With no store, nothing is listed, and the message names both the disabled database and
        // the damaged file.
        if (c.wholeFile) {
            EXPECT_EQ(runs->rowCount(), 0);
            EXPECT_TRUE(said.contains(QStringLiteral("数据库未启用"))) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("已损坏"))) << said.toStdString();
            continue;
        }
        const std::string name = c.name;
        // The items and the changes both depend on the selected run, so broken runs empty them
        // too. Broken observations empty only the product history.
        const bool runsBroken = name == "runs", itemsBroken = name == "run items",
                   observationsBroken = name == "observations";
        if (name == "sound")
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        else
            EXPECT_TRUE(said.startsWith(QStringLiteral("读取历史失败：")) && said.contains("malformed"))
                << said.toStdString();
        // A list that could not be read is empty, never a part of itself.
        EXPECT_EQ(runs->rowCount(), runsBroken ? 0 : 2);
        EXPECT_EQ(items->rowCount(), runsBroken || itemsBroken ? 0 : 2);
        EXPECT_EQ(changes->rowCount(), runsBroken || itemsBroken ? 0 : 2);
        EXPECT_EQ(observations->rowCount(), observationsBroken ? 0 : 2);
        // Exporting the changes needs both the runs and their items, so the button is disabled
        // when either cannot be read.
        EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("按钮_导出变化"))->isEnabled(),
                  !runsBroken && !itemsBroken);
        // Closing the store before the next case lets the next case rewrite the file.
        desk->store->close();
        desk.reset();
    }
}

// Each run uses its end's stable name as the target, so column 3 identifies the case. Column 6
// shows the Chinese label, and its tooltip shows the stable name.
TEST_F(HistoryWindowTest, EveryRunShowsHowItEndedWithItsStableNameBeside)
{
    struct Case {
        RunEnd end;
        const char* label;
        const char* name;
    };
    const Case cases[] = {
        {RunEnd::Finished, "完成", "finished"}, {RunEnd::Empty, "结果为空", "empty"},
        {RunEnd::Short, "不完整", "short"},     {RunEnd::Verification, "遇到验证", "verification"},
        {RunEnd::Login, "需要登录", "login"},   {RunEnd::Stopped, "停止", "stopped"},
        {RunEnd::TimeLimit, "超时", "timeout"}, {RunEnd::Closed, "程序关闭", "desk-closed"},
        {RunEnd::Failed, "失败", "failed"},
    };
    for (const auto& c : cases) {
        store_run_started(*desk, Platform::Jd, RunKind::Shop, c.name);
        store_run_ended(*desk, Platform::Jd, c.end);
    }
    desk->store->flush();

    HistoryWindow window(desk->store);
    window.showPlatform(static_cast<int>(Platform::Jd));
    auto* runs = window.findChild<QTableWidget*>(QStringLiteral("表格_采集记录"));
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->rowCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < runs->rowCount(); ++i) {
        // The rows are newest first, so row 0 is the last case recorded, Failed.
        const Case& c = cases[std::size(cases) - 1 - i];  // newest first
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cell(runs, i, 3), QString::fromUtf8(c.name));
        EXPECT_EQ(cell(runs, i, 6), QString::fromUtf8(c.label));
        EXPECT_EQ(runs->item(i, 6)->toolTip(), QString::fromUtf8(c.name));
    }
}

// The runs are written straight into the Store with chosen start times, so they can be dated ten
// and two days back.
TEST_F(HistoryWindowTest, TheMeterShowsEachPlatformsFiguresAndTheDaysOfItsChart)
{
    // JD: ten days ago 100 pages with a verification after 50; two days ago
    // 40 pages with one after 30. Taobao ran without meeting one.
    Store* store = desk->store->store();
    ASSERT_TRUE(store);
    // One day in milliseconds, the unit of the run times and of the meter's day starts.
    const long long day = 24LL * 3600 * 1000;
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The lambda moves a run to metAfter pages, records a verification 60 s after the start at
    // that count, and then moves on to the full page count. With metAfter 0 it records no
    // verification.
    auto run = [store](Platform p, long long at, long long pages, long long metAfter) {
        const int platform = store_platform(p);
        const long long id = store->beginRun(platform, RunKind::Shop, "1000000888", at);
        if (metAfter > 0) {
            ASSERT_TRUE(store->runProgress(id, metAfter, metAfter));
            ASSERT_TRUE(store->recordVerification(platform, "", id, at + 60000, metAfter, metAfter));
        }
        ASSERT_TRUE(store->runProgress(id, pages, pages));
    };
    // The two JD runs give 100 + 40 = 140 pages and 2 verifications over 30 days, or 70 pages
    // each. Over 7 days only the 40-page run counts, giving 40.
    run(Platform::Jd, now - 10 * day, 100, 50);
    run(Platform::Jd, now - 2 * day, 40, 30);
    run(Platform::Taobao, now - day, 25, 0);

    HistoryWindow window(desk->store);
    window.showPlatform(static_cast<int>(Platform::Jd));
    auto* meterSwitch = window.findChild<QPushButton*>(QStringLiteral("按钮_验证计"));
    auto* view = window.findChild<MeterView*>();
    ASSERT_TRUE(meterSwitch && view);
    bool shown = false;
    QObject::connect(view, &MeterView::shownReading, [&shown] { shown = true; });
    // The switch hides the runs table in favour of the meter view.
    meterSwitch->click();
    EXPECT_FALSE(window.findChild<QTableWidget*>(QStringLiteral("表格_采集记录"))->isVisibleTo(&window));
    EXPECT_TRUE(view->isVisibleTo(&window));
    // The reading arrives later through shownReading, so the events are served until it comes or
    // 30 s pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(shown);
    EXPECT_TRUE(view->shown().error.empty()) << view->shown().error;

    // Two rows a platform: its last 7 days, then its last 30.
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("表格_验证计"));
    ASSERT_TRUE(table);
    // Each platform has two rows: row 2·p for its last 7 days and row 2·p+1 for its last 30, where
    // p is the platform's enum value.
    ASSERT_EQ(table->rowCount(), static_cast<int>(2 * platform_infos().size()));
    // The last verification happened one minute after the start of the two-days-ago run. Its ISO
    // time in China time is cut to the date (the first 10 characters) and HH:MM (the 5 characters
    // from position 11).
    const std::string last = iso_china_time(now - 2 * day + 60000);
    const QString lastText = QString::fromStdString(last.substr(0, 10) + " " + last.substr(11, 5));
    struct Row {
        Platform platform;
        int at;
        QStringList cells;
    };
    const int jd = 2 * static_cast<int>(Platform::Jd), taobao = 2 * static_cast<int>(Platform::Taobao);
    const Row rows[] = {
        {Platform::Jd, jd, {"京东", "7", "1", "40", "1", "40", "30", lastText, "10"}},
        {Platform::Jd, jd + 1, {"京东", "30", "2", "140", "2", "70", "40", lastText, "10"}},
        {Platform::Taobao, taobao, {"淘宝", "7", "1", "25", "0", "—", "—", "从未", "25"}},
    };
    // Column 0 is compared with platform_text, so only the cells from column 1 on come from the
    // table above.
    for (const Row& r : rows)
        for (int c = 0; c < r.cells.size(); ++c)
            EXPECT_EQ(cell(table, r.at, c), c == 0 ? platform_text(static_cast<int>(r.platform)) : r.cells[c])
                << "row " << r.at << " column " << c;

    // The chart is of JD, the window's platform: 30 days, today last, the
    // pages and verifications on the days they were.
    const auto& days = view->shown().days;
    // Thirty days with today last: the last day starts at or before now and ends after it.
    ASSERT_EQ(days.size(), 30u);
    EXPECT_EQ(view->shown().chartPlatform, static_cast<int>(Platform::Jd));
    EXPECT_LE(days.back().start, now);
    EXPECT_GT(days.back().start + day, now);
    long long pages = 0, met = 0;
    for (const MeterDay& d : days) {
        pages += d.pages;
        met += d.verifications;
    }
    EXPECT_EQ(pages, 140);
    EXPECT_EQ(met, 2);
    // Index size-11 lies ten days before the last entry, today, which is the day of the 100-page
    // run.
    EXPECT_EQ(days[days.size() - 11].pages, 100) << "ten days ago";
    auto* chart = window.findChild<QChartView*>(QStringLiteral("图表_验证计"));
    ASSERT_TRUE(chart && chart->chart());
    ASSERT_EQ(chart->chart()->series().size(), 2);
    // One point per day in the first series. The second has 2, as many as the verifications
    // recorded.
    EXPECT_EQ(static_cast<QXYSeries*>(chart->chart()->series()[0])->count(), 30);
    EXPECT_EQ(static_cast<QXYSeries*>(chart->chart()->series()[1])->count(), 2);

    // The team's ledger instead: the meter makes way.
    window.findChild<QPushButton*>(QStringLiteral("按钮_团队库"))->click();
    // Opening the team ledger unchecks the meter switch and hides the view.
    EXPECT_FALSE(meterSwitch->isChecked());
    EXPECT_FALSE(view->isVisibleTo(&window));
}

// Runs show the account they used and filter by it, a removed account's
// runs still there, marked as removed.
TEST_F(HistoryWindowTest, RunsShowTheirAccountAndFilterByItRemovedOnesMarked)
{
    // The account book lives in the test folder. 三号 is added and then removed, so its runs name an
    // account the book no longer lists.
    auto book = AccountBook::load(dir.string());
    ASSERT_TRUE(book);
    const Account second = book->add("jd", "二号").value();
    const Account third = book->add("jd", "三号").value();
    ASSERT_TRUE(book->remove("jd", "三号"));
    ASSERT_TRUE(book->save());

    // The account is set on the JD page before the run starts, so the run is recorded with that
    // account.
    auto runAs = [&](const Account& account, const std::string& shop) {
        desk->of(Platform::Jd).setAccount(account);
        store_run_started(*desk, Platform::Jd, RunKind::Shop, shop);
        store_run_ended(*desk, Platform::Jd, RunEnd::Finished);
        desk->store->flush();
    };
    // The default account has an empty folder, which is the key that filters for its runs below.
    runAs(Account{kDefaultAccountName, "", false}, "s1");
    runAs(second, "s2");
    runAs(third, "s3");

    HistoryWindow window(desk->store);
    // Pointing the window at the same folder lets it name each run's account and mark 三号 as
    // removed.
    window.setAccountsDir(dir.string());
    window.showPlatform(static_cast<int>(Platform::Jd));
    auto* runs = window.findChild<QTableWidget*>(QStringLiteral("表格_采集记录"));
    auto* accounts = window.findChild<QComboBox*>(QStringLiteral("组合框_历史账号"));
    ASSERT_TRUE(runs && accounts);
    ASSERT_EQ(runs->rowCount(), 3);
    // Column 9 holds the account name, newest run first.
    EXPECT_EQ(cell(runs, 0, 9), QStringLiteral("三号（已删除）"));
    EXPECT_EQ(cell(runs, 1, 9), QStringLiteral("二号"));
    EXPECT_EQ(cell(runs, 2, 9), QStringLiteral("默认"));
    EXPECT_NE(accounts->findText(QStringLiteral("三号（已删除）")), -1);

    struct Case {
        std::optional<std::string> key;
        QString shop;
    };
    // Each folder key keeps only that account's single run. The empty key selects the default
    // account's run, s1.
    for (const Case& c : {Case{std::string(), "s1"}, Case{second.folder, "s2"}, Case{third.folder, "s3"}}) {
        window.showAccount(c.key);
        ASSERT_EQ(runs->rowCount(), 1) << *c.key;
        EXPECT_EQ(cell(runs, 0, 3), c.shop);
    }
    // No key lifts the filter, so all three runs are listed again.
    window.showAccount(std::nullopt);
    EXPECT_EQ(runs->rowCount(), 3);
}
