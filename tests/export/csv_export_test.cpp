/*
 * Tests the CSV export of product tables, starting with the exact GBK bytes of a table and its
 * title line. It also checks the per-table cache of converted lines, which must follow adds and
 * clears, and the save-dialog flow with its remembered last file. Failed writes must leave no file
 * behind. The export button must run on a worker for Pinduoduo and on the calling thread for
 * Taobao, and dialog and notice calls must reach the GUI thread. A guard writes cells a
 * spreadsheet would treat as formulas as text, and each fixture test runs in a fresh temporary
 * folder with hosts reset and a Qt application present.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/common/files.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/export_buttons.h"
#include "tests/common/temp_dir_test.h"
#include "config/hosts.h"
#include "desk/export/csv_export.h"
#include "desk/export/export_writer.h"
#include "desk/scraping/run_control.h"
#include "desk/core/desk_state.h"
#include "tests/scraping/qt_app.h"
#include "support/text.h"
#include "desk/scraping/product_rows.h"

#include <QThread>

using namespace desk;
namespace fs = std::filesystem;

namespace {

using test_support::readFile;

class CsvExportTest : public test_support::TempDirTest {
protected:
    // Every test's temporary folder name starts with this prefix; the tests write into dir and
    // check its listing with entries().
    CsvExportTest() : TempDirTest("tarnwick_csv_") {}
    void SetUp() override
    {
        // Hosts are reset first, so the product links built into the expected bytes are the
        // defaults whatever an earlier test configured.
        config::resetHosts();
        // The application must exist before any test serves events with serveUntil or hands work
        // to the GUI thread.
        scraping_test::app();
        TempDirTest::SetUp();
    }
};

// An export UI that answers the dialog with a fixed path and records notices.
struct FakeUi {
    // What the dialog returns; left empty it acts as a cancel, which the export reports with the
    // failure notice.
    std::optional<std::string> answer;
    // Every dialog request is kept so tests can check the initial folder, filter, pattern and
    // initial file the export passed in.
    std::vector<SaveDialogRequest> requests;
    // Each notice text as the export hands it over, which is GBK, hence the toGbk on the expected
    // side.
    std::vector<std::string> notices;
    // The callbacks capture this, so the FakeUi must outlive every use of the ExportUi it returns.
    ExportUi ui()
    {
        // The request is recorded before answering, so a test still sees it when the answer is a
        // cancel.
        return {[this](const SaveDialogRequest& r) {
                    requests.push_back(r);
                    return answer;
                },
                [this](const std::string& text) { notices.push_back(text); }};
    }
};

}  // namespace

TEST_F(CsvExportTest, BytesOfASmallTable)
{
    // A Taobao table turns the second cell of each record, the id, into an item.taobao.com link,
    // as the expected bytes show.
    ProductTable table(Platform::Taobao);
    // Rows are UTF-8; the file is GBK, made as it is written: text GBK holds
    // byte for byte, "?" for each character it lacks.
    add_product_row(table, {"女装,连衣裙", "1", "9.9", "", "88"});
    // Empty cells stay empty between commas, and a value such as 100+ needs no quoting.
    add_product_row(table, {"手机壳", "2", "", "100+", ""});
    // A quote, CR or LF forces the field into quotes; each inner quote is doubled and the line
    // break stays inside the field.
    add_product_row(table, {"say \"hi\"\r\nnow", "3", "1", "2", "3"});
    // Characters GBK lacks become one "?" each, and the comma and quotes in the same title still
    // force quoting of the converted text.
    add_product_row(table, {"表情😀手机壳,\"𠮷\"", "4", "1", "2", "店😀"});

    // The title line is the GBK Taobao headings ending in CR LF; the first title holds a comma, so
    // its field opens with a quote.
    const std::string expected = support::toGbk("商品标题,商品ID,价格,销量,店铺ID\r\n") + "\"" +
                                 "\xC5\xAE\xD7\xB0,\xC1\xAC\xD2\xC2\xC8\xB9" +  // 女装,连衣裙
                                 "\",https://item.taobao.com/item.htm?id=1,9.9,,88\r\n" +
                                 "\xCA\xD6\xBB\xFA\xBF\xC7" +  // 手机壳
                                 ",https://item.taobao.com/item.htm?id=2,,100+,\r\n" +
                                 "\"say \"\"hi\"\"\r\nnow\",https://item.taobao.com/item.htm?id=3,1,2,3\r\n" +
                                 "\"\xB1\xED\xC7\xE9?\xCA\xD6\xBB\xFA\xBF\xC7,\"\"?\"\"\"" +  // 表情?手机壳,""?""
                                 ",https://item.taobao.com/item.htm?id=4,1,2,\xB5\xEA?\r\n";  // 店?
    // table_csv_bytes builds in memory the same bytes write_table_csv puts on disk, checked just
    // below.
    EXPECT_EQ(table_csv_bytes(table), expected);

    const fs::path path = dir / "out.csv";
    ASSERT_TRUE(write_table_csv(table, path.string()));
    EXPECT_EQ(readFile(path), expected);  // GBK, no byte-order mark, CR LF after every line
    // Only out.csv is left in the folder, so nothing used while writing stays behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});
}

TEST_F(CsvExportTest, TitleLinesOfTheFourTables)
{
    // Only the fourth heading differs between platforms; Taobao's line is the one checked in the
    // test above.
    EXPECT_EQ(csv_title_line(Platform::Pdd), support::toGbk("商品标题,商品ID,价格,销量,店铺ID\r\n"));
    EXPECT_EQ(csv_title_line(Platform::Jd), support::toGbk("商品标题,商品ID,价格,评价,店铺ID\r\n"));
    EXPECT_EQ(csv_title_line(Platform::A1688), support::toGbk("商品标题,商品ID,价格,销量/销售金额,店铺ID\r\n"));
    ProductTable empty(Platform::Jd);
    // An empty table exports just its title line.
    EXPECT_EQ(table_csv_bytes(empty), csv_title_line(Platform::Jd));
}

TEST_F(CsvExportTest, KeptLinesFollowTheTableThroughAddsAndClears)
{
    // The lines kept for a table give the bytes a fresh conversion gives,
    // whatever happened to the table between two exports.
    ProductTable table(Platform::Pdd);
    // Every record still in the table, so fresh() can rebuild an equal table from nothing.
    std::vector<ProductRecord> added;
    auto add = [&](ProductRecord record) {
        added.push_back(record);
        add_product_row(table, record);
    };
    // fresh converts a new table that has no cache attached, which gives the reference bytes the
    // cached output must match.
    auto fresh = [&] {
        ProductTable copy(Platform::Pdd);
        for (const auto& record : added)
            add_product_row(copy, record);
        return table_csv_bytes(copy);
    };
    add({"旧款,手机壳", "1", "9.9", "10万+", "7"});
    {
        // While this cache exists, the snapshots below come through the lines it keeps for the
        // table, and each must equal fresh() after every change.
        const CsvLineCache lines(table);
        std::size_t rows = 0;
        // The second argument receives the row count the snapshot covers: 1 here, 3 after two
        // adds, 1 after the clear and one add.
        EXPECT_EQ(gbk_csv_snapshot(table, &rows), fresh());
        EXPECT_EQ(rows, 1u);
        // A formula-like title and a shop cell outside GBK are added after the cache was made, so
        // the kept lines must pick up later rows.
        add({"=1+1", "2", "1", "", "😀"});
        add({"新款", "3", "2", "3", "4"});
        EXPECT_EQ(gbk_csv_snapshot(table, &rows), fresh());
        EXPECT_EQ(rows, 3u);
        // Clearing the table must drop the kept lines as well; added is cleared alongside so
        // fresh() still describes the table.
        table.clear();
        added.clear();
        // With the cache still alive, the cleared table converts to the title line alone.
        EXPECT_EQ(table_csv_bytes(table), csv_title_line(Platform::Pdd));
        add({"再来", "9", "5", "6", "7"});
        EXPECT_EQ(gbk_csv_snapshot(table, &rows), fresh());
        EXPECT_EQ(rows, 1u);
    }
    // Gone with its cache: the table converts afresh.
    add({"之后", "10", "1", "1", "1"});
    // After the cache's scope has ended, table_csv_bytes still covers every row, including the one
    // added afterwards.
    EXPECT_EQ(table_csv_bytes(table), fresh());
}

TEST_F(CsvExportTest, OverwritesLongerFileAndRemembersChoice)
{
    ProductTable table(Platform::A1688);
    add_product_row(table, {"a", "1", "2", "3", "4"});
    const fs::path path = dir / "old.csv";
    // A 10000-byte file, longer than the export, so the check below shows it is truncated rather
    // than overwritten only at its start.
    std::ofstream(path, std::ios::binary) << std::string(10000, 'x');

    FakeUi fake;
    fake.answer = path.string();
    // /run/dir only becomes the dialog's initial folder; the file goes where the dialog's answer
    // points.
    export_table_csv(table, "/run/dir", fake.ui());
    EXPECT_EQ(readFile(path), table_csv_bytes(table));
    // Exactly one notice, the success text in GBK.
    ASSERT_EQ(fake.notices, std::vector<std::string>{support::toGbk("导出数据成功！")});
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].initialFolder, "/run/dir");
    EXPECT_EQ(fake.requests[0].filterUtf8, "表格文件(*.csv)");
    EXPECT_EQ(fake.requests[0].pattern, "*.csv");
    // last_export_file is state kept across exports, so it carries into the next export even from
    // another platform's table.
    EXPECT_EQ(last_export_file(), path.string());

    // The next export, from any page, starts at the remembered file; a cancel keeps it.
    ProductTable other(Platform::Pdd);
    // No answer is set, so this dialog cancels.
    FakeUi cancel;
    export_table_csv(other, "/run/dir", cancel.ui());
    // The remembered path is offered as the initial file even though this export is for a
    // Pinduoduo table.
    EXPECT_EQ(cancel.requests.at(0).initialFile, path.string());
    EXPECT_EQ(cancel.notices, std::vector<std::string>{support::toGbk("导出数据失败！")});
    EXPECT_EQ(last_export_file(), path.string());
    // The cancelled export left the earlier file exactly as written.
    EXPECT_EQ(readFile(path), table_csv_bytes(table));
}

TEST_F(CsvExportTest, FailedWriteIsReportedAndLeavesNothing)
{
    ProductTable table(Platform::Taobao);
    add_product_row(table, {"a", "1", "2", "3", "4"});
    struct Case {
        std::string path;
    };
    fs::create_directories(dir / "a_folder");
    // Three paths that cannot be written: a file in a folder that does not exist, an existing
    // folder as the name, and an empty path.
    const Case cases[] = {{(dir / "missing" / "x.csv").string()}, {(dir / "a_folder").string()}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeUi fake;
        fake.answer = c.path;
        export_table_csv(table, dir.string(), fake.ui());
        EXPECT_EQ(fake.notices, std::vector<std::string>{support::toGbk("导出数据失败！")});
    }
    // No failure created anything, neither in dir nor inside a_folder.
    EXPECT_EQ(entries(), std::vector<std::string>{"a_folder"});
    EXPECT_TRUE(fs::is_empty(dir / "a_folder"));
}

TEST_F(CsvExportTest, PinduoduoExportRunsOnAWorkerWithItsButtonDisabled)
{
    DeskState desk;
    desk.runDir = dir.string();
    // install_product_tables gives the desk a table and a page for each platform, which desk.of
    // reaches.
    install_product_tables(desk);
    add_product_row(desk.of(desk::Platform::Pdd), {"a", "1", "2", "3", "4"});
    // exportButton names the control on the platform page whose enabled state the export switches
    // off and back on.
    const char* button = run_control_names(Platform::Pdd).exportButton;
    EXPECT_STREQ(button, "按钮_导出数据");

    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> dialogOpen{false};
    std::atomic<int> notices{0};
    const fs::path path = dir / "pdd.csv";
    // The dialog blocks on cv until the test releases it, so the button can be checked while the
    // export is still in flight; it cannot be blocking the GUI thread, or serveUntil below would
    // never return.
    ExportUi ui{[&](const SaveDialogRequest& r) -> std::optional<std::string> {
                    EXPECT_EQ(r.initialFolder, dir.string());
                    dialogOpen = true;
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return release; });
                    return path.string();
                },
                [&](const std::string&) { notices++; }};
    export_button_clicked(desk, Platform::Pdd, ui);
    // Disabled already when export_button_clicked returns, before the dialog has been reached.
    EXPECT_FALSE(desk.of(desk::Platform::Pdd).page.isEnabled(button));
    // serveUntil keeps the Qt event loop running until the condition holds.
    ASSERT_TRUE(scraping_test::serveUntil([&] { return dialogOpen.load(); }));
    EXPECT_FALSE(desk.of(desk::Platform::Pdd).page.isEnabled(button));  // still disabled while the dialog is open
    {
        std::lock_guard lock(m);
        // release is set under the mutex so the waiting dialog cannot miss it between its check
        // and its wait.
        release = true;
    }
    cv.notify_all();
    // The button comes back on only after the export has finished; only then are the notice count
    // and the file bytes checked.
    ASSERT_TRUE(scraping_test::serveUntil([&] { return desk.of(desk::Platform::Pdd).page.isEnabled(button); }));
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(readFile(path), table_csv_bytes(*desk.of(desk::Platform::Pdd).table));
}

TEST_F(CsvExportTest, TaobaoExportOnTheCallingThreadAndClear)
{
    DeskState desk;
    desk.runDir = dir.string();
    install_product_tables(desk);
    add_product_row(desk.of(desk::Platform::Taobao), {"a", "1", "2", "3", "4"});
    FakeUi fake;
    fake.answer = (dir / "tb.csv").string();
    export_button_clicked(desk, Platform::Taobao, fake.ui());
    EXPECT_EQ(fake.notices.size(), 1u);  // done before the call returned
    // The Taobao export has already re-enabled its button by the time the call returns.
    EXPECT_TRUE(desk.of(desk::Platform::Taobao).page.isEnabled(run_control_names(Platform::Taobao).exportButton));

    // Both flags are set before the clear to show that clearing a table leaves the verification
    // and running flags as they were.
    desk.verification_pending = 1;
    desk.of(desk::Platform::Taobao).running = 1;
    clear_button_clicked(desk, Platform::Taobao);
    EXPECT_EQ(desk.of(desk::Platform::Taobao).table->rowCount(), 0u);
    EXPECT_EQ(desk.verification_pending.load(), 1);
    EXPECT_EQ(desk.of(desk::Platform::Taobao).running.load(), 1);
    // Clearing empties the table only; the file exported earlier stays.
    EXPECT_TRUE(fs::exists(dir / "tb.csv"));
    EXPECT_TRUE(add_product_row(desk.of(desk::Platform::Taobao), {"a", "1", "2", "3", "4"}));
    // Row numbering starts again at 1 after the clear.
    EXPECT_EQ(desk.of(desk::Platform::Taobao).table->row(0)[0], "1");
}

TEST_F(CsvExportTest, WindowDialogAndNoticeRunOnTheGuiThread)
{
    DeskState desk;
    desk.runDir = dir.string();
    install_product_tables(desk);
    add_product_row(desk.of(desk::Platform::Jd), {"a", "1", "2", "3", "4"});
    // The thread running the test is the one serveUntil serves, so it stands for the GUI thread.
    QThread* gui = QThread::currentThread();
    std::atomic<int> onGui{0}, notices{0};
    ExportUi window{[&](const SaveDialogRequest&) -> std::optional<std::string> {
                        onGui += QThread::currentThread() == gui;
                        return (dir / "jd.csv").string();
                    },
                    [&](const std::string&) {
                        onGui += QThread::currentThread() == gui;
                        notices++;
                    }};
    // export_ui_on_gui_thread wraps the window's callbacks so that each runs on the GUI thread,
    // whatever thread calls it.
    export_button_clicked(desk, Platform::Jd, export_ui_on_gui_thread(window));
    ASSERT_TRUE(scraping_test::serveUntil([&] { return notices == 1; }));
    // Both the dialog and the notice ran on the GUI thread, each adding 1.
    EXPECT_EQ(onGui.load(), 2);
    EXPECT_TRUE(scraping_test::serveUntil(
        [&] { return desk.of(desk::Platform::Jd).page.isEnabled(run_control_names(Platform::Jd).exportButton); }));
    EXPECT_EQ(readFile(dir / "jd.csv"), table_csv_bytes(*desk.of(desk::Platform::Jd).table));
}

TEST(CsvFormulaGuard, CellsASpreadsheetWouldRunAreWrittenAsText)
{
    struct Case {
        std::string cell;
        std::string field;  // as append_csv_field writes it
    };
    // A cell starting with =, +, -, @, tab or CR gets a leading apostrophe unless it is a plain
    // decimal with optional sign; the guarded text then takes the usual CSV quoting, so the
    // apostrophe sits inside the quotes.
    const Case cases[] = {
        // every leading character a spreadsheet takes for a formula
        {"=1+1", "'=1+1"},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+86 138", "'+86 138"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"=a,b", "\"'=a,b\""},
        {support::toGbk("=标题"), "'" + support::toGbk("=标题")},
        // plain numbers, signed or not, stay numbers
        {"-1.50", "-1.50"},
        {"+3", "+3"},
        {"12", "12"},
        {"9.9", "9.9"},
        {"-0", "-0"},
        // not plain numbers
        {"-", "'-"},
        {"+", "'+"},
        {"-.5", "'-.5"},
        {"-1.", "'-1."},
        {"+1e5", "'+1e5"},
        {"-1,234", "\"'-1,234\""},
        {"- 1", "'- 1"},
        // no sign in front: as it stands
        {"", ""},
        {"1e5", "1e5"},
        {"a=b", "a=b"},
        {"'abc", "'abc"},
        {"'-1.5", "'-1.5"},
        {support::toGbk("手机壳"), support::toGbk("手机壳")},
        // an apostrophe of the page's own before a formula gets one more, so it reads back exactly
        {"'=1", "''=1"},
        {"''@x", "'''@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        std::string out;
        append_csv_field(out, c.cell);
        EXPECT_EQ(out, c.field);
        // csv_unguarded_cell must undo csv_guarded_cell exactly for every case, including cells
        // that already began with apostrophes.
        EXPECT_EQ(csv_unguarded_cell(csv_guarded_cell(c.cell)), c.cell);
    }

    // Every cell of a row, and the export lines of the rows read back as the rows they came from.
    ProductTable table(Platform::Taobao);
    int id = 0;
    for (const auto& c : cases)
        ASSERT_TRUE(add_product_row(table, {c.cell, std::to_string(++id), c.cell, c.cell, c.cell}));
    std::string lines;
    for (const auto& row : table.rows())
        append_csv_row(lines, row);
    // rows_from_csv_lines parses the lines and removes the guard, giving back the rows exactly.
    EXPECT_EQ(rows_from_csv_lines(lines), table.rows());
    std::string line;
    append_csv_row(line, table.row(0));
    // The link built from the id starts with https, so it is never guarded.
    EXPECT_EQ(line, "'=1+1,https://item.taobao.com/item.htm?id=1,'=1+1,'=1+1,'=1+1\r\n");
}
