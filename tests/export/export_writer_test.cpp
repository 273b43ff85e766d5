// The export formats: sales figures read as numbers, the UTF-8 CSV, the
// workbook read back with an independent reader (tests/scraping/read_xlsx.py,
// Python's zipfile and XML parser), and failed or cancelled exports that
// leave the previous file as it was. Then the export as the buttons run it:
// extensions, rows read once, the result box, export of all platforms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "desk/export/csv_export.h"
#include "desk/export/export_writer.h"
#include "desk/export/history_export.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/export_buttons.h"
#include "tests/common/read_workbook.h"
#include "desk/scraping/run_control.h"
#include "tests/scraping/qt_app.h"
#include "support/text.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir_test.h"
#include "desk/scraping/product_rows.h"

using namespace desk;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::writeFile;

namespace {

// g converts a UTF-8 literal to GBK, the encoding of the GBK CSV and of the change lines.
std::string g(const char* utf8) { return support::toGbk(utf8); }

// A row as a table holds it: GBK cells, the link built from the id.
ProductRow row(Platform p, const char* title, const std::string& id, const char* price, const char* sales,
               const char* shop)
{
    // Every row built here carries "1" as its first cell; only the link is derived, from the
    // platform and id through product_link.
    return {"1", std::string(title), product_link(p, id), std::string(price), std::string(sales), shop};
}

class ExportTest : public test_support::TempDirTest {
protected:
    ExportTest() : TempDirTest("tarnwick_export_") {}
    void SetUp() override
    {
        config::resetHosts();
        scraping_test::app();
        TempDirTest::SetUp();
    }
};

std::vector<ProductRow> manyRows(Platform p, std::size_t n)
{
    std::vector<ProductRow> rows;
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back(row(p, "商品", std::to_string(600000000000ULL + i), "9.90", "已拼1.2万+件", "88"));
    return rows;
}

}  // namespace

TEST(SalesNumber, EveryFormThePlatformsShow)
{
    struct Case {
        const char* text;
        std::optional<long long> number;
    };
    // sales_number takes the figure in the text, drops commas, scales it by 万, 千, 亿 or w/W and
    // cuts the fraction, so 1.123456789012万 gives 11234; text with no digits, or a figure too
    // large to hold, gives no number.
    const Case cases[] = {
        // Pinduoduo tips, and what its page-list script makes of them
        {"已拼10万+件", 100000},
        {"已拼1.2万+件", 12000},
        {"已拼356件", 356},
        {"已拼3.4万+件", 34000},
        {"已拼1.5万+件", 15000},
        {"已拼1件", 1},
        {"已拼1200件", 1200},
        {"品牌好货", std::nullopt},
        {"100000", 100000},
        {"12000+", 12000},
        {"0", 0},
        // JD review counts
        {"20万+", 200000},
        {"2万+", 20000},
        {"5000+", 5000},
        {"1万+", 10000},
        {"300", 300},
        // Taobao
        {"月销 1000", 1000},
        {"1000+人付款", 1000},
        {"5+人付款", 5},
        {"0人付款", 0},
        {"", std::nullopt},
        // 1688
        {"已售1.2万件", 12000},
        {"已售560件", 560},
        {"已售0件", 0},
        {"已售件", std::nullopt},
        {"成交2.3万+件", 23000},
        {"成交860件", 860},
        {"无", std::nullopt},
        // units, separators and bounds
        {"1亿+", 100000000},
        {"1.15万", 11500},
        {"2.5千", 2500},
        {"1w+", 10000},
        {"3.2W", 32000},
        {"1,234件", 1234},
        {"9.99亿", 999000000},
        {"1.123456789012万", 11234},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sales_number(c.text), c.number) << c.text;
}

TEST(ExportPaths, FormatByExtensionAndExtensionByFormat)
{
    struct Case {
        const char* path;
        std::optional<ExportFormat> format;
    };
    // Only the extension of the last path component counts, in any case, so /a.csv/b has none.
    const Case byName[] = {{"/a/b.csv", ExportFormat::CsvGbk},
                           {"/a/b.CSV", ExportFormat::CsvGbk},
                           {"/a/b.xlsx", ExportFormat::Xlsx},
                           {"b.XLSX", ExportFormat::Xlsx},
                           {"/a/b", std::nullopt},
                           {"/a/b.txt", std::nullopt},
                           {"/a.csv/b", std::nullopt}};
    for (const auto& c : byName)
        EXPECT_EQ(export_format_for_path(c.path), c.format) << c.path;

    struct Named {
        const char* path;
        ExportFormat format;
        const char* expected;
    };
    // An extension is added only when the name has none; an existing one, even of another format
    // or unknown like .txt, is kept, and an empty path stays empty.
    const Named named[] = {{"/a/b", ExportFormat::CsvGbk, "/a/b.csv"},
                           {"/a/b", ExportFormat::CsvUtf8, "/a/b.csv"},
                           {"/a/b", ExportFormat::Xlsx, "/a/b.xlsx"},
                           {"/a/b.csv", ExportFormat::Xlsx, "/a/b.csv"},
                           {"/a.d/b", ExportFormat::CsvGbk, "/a.d/b.csv"},
                           {"/a/b.txt", ExportFormat::CsvGbk, "/a/b.txt"},
                           {"", ExportFormat::CsvGbk, ""}};
    for (const auto& c : named)
        EXPECT_EQ(export_path_with_extension(c.path, c.format), c.expected) << c.path;
}

TEST_F(ExportTest, CsvFormatsGbkAsBeforeUtf8WithMarkAndSalesNumbers)
{
    ProductTable table(Platform::Taobao);
    // 0088 keeps its leading zeros, and the sales text gives 1000 in the UTF-8 file's extra
    // column.
    add_product_row(table, {std::string("女装,连衣裙"), "1", "9.9", std::string("月销 1000"), "0088"});
    add_product_row(table, {std::string("手机壳😀𠮷"), "2", "", std::string("1000+人付款"), ""});
    add_product_row(table, {"say \"hi\"\r\nnow", "3", "1", std::string("无"), "3"});
    add_product_row(table, {"", "4", "", "", ""});
    // Cells of only quotes, a lone comma, CR and LF each must be quoted; the CR cell is also
    // guarded with an apostrophe, while the LF cell is not.
    add_product_row(table, {"\"\"", "5", ",", "\r", "\n"});
    const std::vector<ExportSheet> sheets{{Platform::Taobao, table.rows()}};
    // The rows' export lines read back into the same rows.
    std::string lines;
    for (const auto& row : table.rows())
        append_csv_row(lines, row);
    EXPECT_EQ(rows_from_csv_lines(lines), table.rows());

    const fs::path gbk = dir / "gbk.csv";
    // The GBK format gives the same bytes as table_csv_bytes, which the export button uses.
    ExportResult r = export_rows(gbk.string(), ExportFormat::CsvGbk, sheets);
    ASSERT_TRUE(r.ok()) << r.reasonUtf8;
    EXPECT_EQ(r.rowsWritten, 5u);
    EXPECT_EQ(readFile(gbk), table_csv_bytes(table));  // the file of today, byte for byte

    const fs::path utf8 = dir / "utf8.csv";
    // UTF-8 adds a byte-order mark and a sixth column holding the sales figure, left empty when
    // the text yields no number.
    r = export_rows(utf8.string(), ExportFormat::CsvUtf8, sheets);
    ASSERT_TRUE(r.ok()) << r.reasonUtf8;
    EXPECT_EQ(readFile(utf8), "\xEF\xBB\xBF"
                              "商品标题,商品ID,价格,销量,店铺ID,销量(数值)\r\n"
                              "\"女装,连衣裙\",https://item.taobao.com/item.htm?id=1,9.9,月销 1000,0088,1000\r\n"
                              "手机壳😀𠮷,https://item.taobao.com/item.htm?id=2,,1000+人付款,,1000\r\n"
                              "\"say \"\"hi\"\"\r\nnow\",https://item.taobao.com/item.htm?id=3,1,无,3,\r\n"
                              ",https://item.taobao.com/item.htm?id=4,,,,\r\n"
                              "\"\"\"\"\"\",https://item.taobao.com/item.htm?id=5,\",\",\"'\r\",\"\n\",\r\n");

    // One table per CSV file.
    r = export_rows((dir / "two.csv").string(), ExportFormat::CsvUtf8, {sheets[0], sheets[0]});
    EXPECT_EQ(r.status, ExportResult::Status::Failed);
    EXPECT_EQ(entries(), (std::vector<std::string>{"gbk.csv", "utf8.csv"}));
}

TEST_F(ExportTest, WorkbookReadBackByAnIndependentReader)
{
    const std::vector<ProductRow> rows = {
        row(Platform::Pdd, "女装😀连衣裙𠮷", "880000000000123", "12.80", "已拼10万+件", "000123"),
        row(Platform::Pdd, "=1+1 不是公式", "0012", "面议", "品牌好货", "9"),
        row(Platform::Pdd, "控制\x01字符", "77", "", "0", ""),
    };
    const fs::path path = dir / "pdd.xlsx";
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // The progress callback receives rows done and rows in total, and its last call must be (3,
    // 3).
    const ExportResult r =
        export_rows(path.string(), ExportFormat::Xlsx, {{Platform::Pdd, rows}},
                    [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(r.ok()) << r.reasonUtf8;
    EXPECT_EQ(r.rowsWritten, 3u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::size_t{3}, std::size_t{3}));
    EXPECT_EQ(entries(), std::vector<std::string>{"pdd.xlsx"});

    const nlohmann::json book = test_support::readWorkbook(path);
    ASSERT_TRUE(book.is_object()) << "the reader could not read the workbook";
    ASSERT_EQ(book["sheets"].size(), 1u);
    const auto& sheet = book["sheets"][0];
    // The sheet is named by platform, the title row is frozen, and the filter spans A1 to column F
    // of the last data row.
    EXPECT_EQ(sheet["name"], "拼多多");
    EXPECT_EQ(sheet["frozen"], "A2");
    EXPECT_EQ(sheet["autofilter"], "A1:F4");
    const char* titles[] = {"商品标题", "商品ID", "价格", "销量", "店铺ID", "销量(数值)"};
    for (int c = 0; c < 6; ++c) {
        const std::string ref = std::string(1, char('A' + c)) + "1";
        EXPECT_EQ(sheet["cells"][ref]["value"], titles[c]) << ref;
        EXPECT_TRUE(sheet["cells"][ref]["bold"].get<bool>()) << ref;
    }
    ASSERT_EQ(sheet["cols"].size(), 6u);
    for (const auto& col : sheet["cols"]) {
        // Column widths follow the content but stay between 8 and 61.
        EXPECT_GE(col["width"].get<double>(), 8);
        EXPECT_LE(col["width"].get<double>(), 61);
    }
    EXPECT_GT(sheet["cols"][1]["width"].get<double>(), sheet["cols"][4]["width"].get<double>());  // links are wider

    const auto& cells = sheet["cells"];
    struct Cell {
        const char* ref;
        const char* type;
        nlohmann::json value;
    };
    const std::string link = product_link(Platform::Pdd, "880000000000123");
    // Prices that parse and the sales figure are numbers; ids, shop ids with leading zeros, sales
    // text and a formula-like title stay text; no cell holds a formula.
    const Cell expected[] = {
        {"A2", "text", "女装😀连衣裙𠮷"},
        {"B2", "text", link},
        {"C2", "number", 12.8},
        {"D2", "text", "已拼10万+件"},
        {"E2", "text", "000123"},
        {"F2", "number", 100000},
        {"A3", "text", "=1+1 不是公式"},
        {"C3", "text", "面议"},
        {"D3", "text", "品牌好货"},
        {"E3", "text", "9"},
        {"A4", "text", "控制\x01字符"},
        {"D4", "text", "0"},
        {"F4", "number", 0},
    };
    for (const auto& c : expected) {
        ASSERT_TRUE(cells.contains(c.ref)) << c.ref;
        EXPECT_EQ(cells[c.ref]["type"], c.type) << c.ref;
        EXPECT_EQ(cells[c.ref]["value"], c.value) << c.ref;
        EXPECT_TRUE(cells[c.ref]["formula"].is_null()) << c.ref;
    }
    EXPECT_FALSE(cells.contains("F3"));  // no figure, no number
    EXPECT_FALSE(cells.contains("C4"));  // an empty price stays empty
    EXPECT_EQ(sheet["links"]["B2"], link);
    // Each link cell also carries a hyperlink to its own text.
    EXPECT_EQ(sheet["links"]["B3"], product_link(Platform::Pdd, "0012"));
}

TEST_F(ExportTest, ChangesBetweenRunsInEveryFormat)
{
    const std::string link = product_link(Platform::Jd, "100");
    // One change of each kind; New has no old value and Gone has no new one.
    const std::vector<ProductChange> changes = {
        {ProductChange::Kind::PriceChanged, link, std::string("标题, 带\"引号\""), "10", "12.5"},
        {ProductChange::Kind::SalesChanged, link, std::string("标题"), std::string("月销 1000"),
         std::string("月销 2000")},
        {ProductChange::Kind::New, product_link(Platform::Jd, "101"), std::string("新品😀𠮷"), "", "8"},
        {ProductChange::Kind::Gone, product_link(Platform::Jd, "102"), std::string("旧品"), "9", ""},
    };

    const fs::path book = dir / "changes.xlsx";
    // export_changes writes the same changes in any of the three formats.
    const ExportResult r = export_changes(changes, book.string(), ExportFormat::Xlsx);
    ASSERT_TRUE(r.ok()) << r.reasonUtf8;
    EXPECT_EQ(r.rowsWritten, 4u);
    const nlohmann::json read = test_support::readWorkbook(book);
    ASSERT_TRUE(read.is_object()) << "the reader could not read the workbook";
    ASSERT_EQ(read["sheets"].size(), 1u);
    const auto& sheet = read["sheets"][0];
    EXPECT_EQ(sheet["name"], "变化");
    EXPECT_EQ(sheet["frozen"], "A2");
    EXPECT_EQ(sheet["autofilter"], "A1:E5");
    const auto& cells = sheet["cells"];
    // Numeric old and new values become number cells such as 10.0 and 12.5, while sales text stays
    // text.
    const std::pair<const char*, nlohmann::json> expected[] = {
        {"A1", "变化"},      {"E1", "新值"},      {"A2", "价格变化"}, {"B2", "标题, 带\"引号\""},
        {"C2", link},        {"D2", 10.0},        {"E2", 12.5},       {"A3", "销量变化"},
        {"D3", "月销 1000"}, {"E3", "月销 2000"}, {"A4", "新增"},     {"B4", "新品😀𠮷"},
        {"E4", 8.0},         {"A5", "下架"},      {"D5", 9.0},
    };
    for (const auto& [ref, value] : expected) {
        ASSERT_TRUE(cells.contains(ref)) << ref;
        EXPECT_EQ(cells[ref]["value"], value) << ref;
    }
    EXPECT_TRUE(cells["A1"]["bold"].get<bool>());
    EXPECT_FALSE(cells.contains("D4"));  // a new product has no old value
    EXPECT_EQ(sheet["links"]["C2"], link);

    // The CSV in GBK as before, and in UTF-8 with its mark.
    const fs::path gbk = dir / "changes.csv", utf8 = dir / "changes-utf8.csv";
    // The GBK file equals changes_csv_bytes, the same bytes the changes export builds in memory.
    ASSERT_TRUE(export_changes(changes, gbk.string(), ExportFormat::CsvGbk).ok());
    EXPECT_EQ(readFile(gbk), changes_csv_bytes(changes));
    EXPECT_NE(readFile(gbk).find(support::toGbk("新增,新品??,")), std::string::npos);  // "?" where GBK lacks
    ASSERT_TRUE(export_changes(changes, utf8.string(), ExportFormat::CsvUtf8).ok());
    const std::string utf8Text = readFile(utf8);
    // The UTF-8 file holds the same text as the GBK file; only the encoding and the leading mark
    // differ.
    EXPECT_EQ(support::toGbk(utf8Text), changes_csv_bytes(changes));
    EXPECT_EQ(utf8Text.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(utf8Text.find("新增,新品😀𠮷,"), std::string::npos);  // every character

    // A failed write says why and leaves what was there.
    fs::create_directory(dir / "taken.xlsx");
    const ExportResult refused = export_changes(changes, (dir / "taken.xlsx").string(), ExportFormat::Xlsx);
    EXPECT_EQ(refused.status, ExportResult::Status::Failed);
    EXPECT_FALSE(refused.reasonUtf8.empty());
    EXPECT_TRUE(fs::is_directory(dir / "taken.xlsx"));
}

TEST_F(ExportTest, WorkbookOfAllPlatformsAndLinksPastTheSheetLimit)
{
    // A sheet holds 65 530 link cells; the links after them stay clickable as formulas.
    const std::size_t many = 65533;
    // One sheet per platform in the order given, even the empty Taobao sheet, which keeps its
    // title row.
    std::vector<ExportSheet> sheets = {
        {Platform::Pdd, manyRows(Platform::Pdd, many)},
        {Platform::Jd, {row(Platform::Jd, "耳机", "100035246702", "899.00", "50万+", "1")}},
        {Platform::Taobao, {}},
        {Platform::A1688, manyRows(Platform::A1688, 2)}};
    const fs::path path = dir / "all.xlsx";
    const ExportResult r = export_rows(path.string(), ExportFormat::Xlsx, sheets);
    ASSERT_TRUE(r.ok()) << r.reasonUtf8;
    // rowsWritten counts the data rows of all sheets: 65533 + 1 + 0 + 2.
    EXPECT_EQ(r.rowsWritten, many + 3);

    const nlohmann::json book = test_support::readWorkbook(path);
    ASSERT_TRUE(book.is_object());
    std::vector<std::string> names;
    for (const auto& s : book["sheets"])
        names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"拼多多", "京东", "淘宝", "1688"}));
    const auto& pdd = book["sheets"][0];
    EXPECT_EQ(pdd["links"].size(), 65530u);
    // Row many+1 is the last data row, since row 1 holds the titles; it lies past the link cap, so
    // its link is a HYPERLINK formula showing the link as its value.
    const std::string last = "B" + std::to_string(many + 1);
    EXPECT_FALSE(pdd["links"].contains(last));
    EXPECT_EQ(pdd["cells"][last]["value"], product_link(Platform::Pdd, std::to_string(600000000000ULL + many - 1)));
    EXPECT_EQ(pdd["cells"][last]["formula"].get<std::string>().rfind("HYPERLINK(", 0), 0u);
    EXPECT_EQ(pdd["cells"]["F" + std::to_string(many + 1)]["value"], 12000);
    const auto& jd = book["sheets"][1];
    EXPECT_EQ(jd["cells"]["D1"]["value"], "评价");
    EXPECT_EQ(jd["cells"]["F2"]["value"], 500000);
    EXPECT_EQ(jd["cells"]["C2"]["value"], 899);
    EXPECT_EQ(book["sheets"][2]["autofilter"], "A1:F1");
    // Six title cells plus six cells in each of the two rows, so every column is filled, including
    // the sales figure.
    EXPECT_EQ(book["sheets"][3]["cells"].size(), 18u);  // titles and two full rows
}

TEST_F(ExportTest, FailedOrCancelledExportLeavesThePreviousFile)
{
    // 20000 rows, enough that writing goes well past the 64 KiB limit and past row 2048, where the
    // cancel is asked.
    const std::vector<ExportSheet> sheets{{Platform::Pdd, manyRows(Platform::Pdd, 20000)}};
    struct Case {
        const char* name;
        ExportFormat format;
        bool cancel;  // else the disk fills up
    };
    const Case cases[] = {{"gbk cancel", ExportFormat::CsvGbk, true},  {"utf8 cancel", ExportFormat::CsvUtf8, true},
                          {"xlsx cancel", ExportFormat::Xlsx, true},   {"gbk full", ExportFormat::CsvGbk, false},
                          {"utf8 full", ExportFormat::CsvUtf8, false}, {"xlsx full", ExportFormat::Xlsx, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (c.format == ExportFormat::Xlsx ? "out.xlsx" : "out.csv");
        writeFile(path, "previous");
        std::atomic<bool> cancel{false};
        // The old limit is read first so it can be put back right after the export, before any
        // check that writes.
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        if (!c.cancel) {
            rlimit small = before;
            small.rlim_cur = 64 * 1024;  // writes past 64 KiB fail as on a full disk
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        const ExportResult r = export_rows(
            path.string(), c.format, sheets,
            [&](std::size_t done, std::size_t) {
                // The cancel is asked from inside a progress call once 2048 rows are done, so the
                // writer sees it part way through the file.
                if (c.cancel && done >= 2048)
                    cancel = true;
            },
            &cancel);
        ::setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(r.status, c.cancel ? ExportResult::Status::Cancelled : ExportResult::Status::Failed);
        // Even after thousands of rows, a cancelled or failed export reports zero rows written,
        // since nothing reached the target.
        EXPECT_EQ(r.rowsWritten, 0u);
        if (!c.cancel)
            EXPECT_NE(r.reasonUtf8.find("磁盘空间不足"), std::string::npos) << r.reasonUtf8;
        EXPECT_EQ(readFile(path), "previous");
        EXPECT_EQ(entries(), std::vector<std::string>{path.filename().string()});  // no temporary file left
        // Removed so the next case starts with an empty folder.
        fs::remove(path);
    }

    // A folder that is not there, a folder as the name: failed with a reason, nothing written.
    for (const fs::path& bad : {dir / "missing" / "x.xlsx", dir})
        for (ExportFormat f : {ExportFormat::CsvGbk, ExportFormat::Xlsx}) {
            // A missing folder and dir itself as the file name both fail with a reason, in either
            // format.
            const ExportResult r = export_rows(bad.string(), f, sheets);
            EXPECT_EQ(r.status, ExportResult::Status::Failed) << bad;
            EXPECT_FALSE(r.reasonUtf8.empty());
        }
    // The last case's file was removed and the bad paths created nothing.
    EXPECT_TRUE(entries().empty());
}

// ---- the export as the buttons run it

namespace {

// A fake of the export UI with progress: the dialog returns a preset path and format, result boxes
// are recorded in UTF-8, and the progress view counts opens and closes and lets a test act at open
// and at each update.
struct Ui {
    std::optional<ExportChoice> choice;
    std::vector<std::pair<std::string, std::string>> results;  // UTF-8 text and detail
    std::function<void()> onOpen;                              // when the writing starts
    // Called on each progress update with the rows done and the export's cancel flag, which a test
    // may set.
    std::function<void(std::size_t, std::shared_ptr<std::atomic<bool>>)> onProgress;
    int opened = 0, closed = 0;
    ExportUi ui()
    {
        ExportUi ui;
        // With no choice set, the dialog reads as cancelled.
        ui.chooseExport = [this](const SaveDialogRequest&) { return choice; };
        ui.resultBox = [this](const std::string& text, const std::string& detail) {
            results.emplace_back(support::toUtf8(text), support::toUtf8(detail));
        };
        // The export hands the view its shared cancel flag, which the fake passes on to
        // onProgress.
        ui.openProgress = [this](std::shared_ptr<std::atomic<bool>> cancel) {
            ++opened;
            if (onOpen)
                onOpen();
            ExportProgressView view;
            view.update = [this, cancel](std::size_t done, std::size_t) {
                if (onProgress)
                    onProgress(done, cancel);
            };
            view.close = [this] { ++closed; };
            return view;
        };
        return ui;
    }
};

}  // namespace

TEST_F(ExportTest, ExtensionFollowsTheTypeAndTheResultSaysHowManyRows)
{
    ProductTable table(Platform::Jd);
    add_product_row(table, {"a", "1", "2", "3", "4"});
    add_product_row(table, {"b", "2", "2", "3", "4"});
    struct Case {
        const char* typed;
        ExportFormat format;
        const char* written;
    };
    // A typed name without an extension gets the chosen format's; one that has an extension keeps
    // it, and the file takes the format that extension names, as named.xlsx beginning with PK, a
    // zip, shows.
    const Case cases[] = {{"plain", ExportFormat::CsvGbk, "plain.csv"},
                          {"wide", ExportFormat::CsvUtf8, "wide.csv"},
                          {"book", ExportFormat::Xlsx, "book.xlsx"},
                          {"named.xlsx", ExportFormat::CsvGbk, "named.xlsx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Ui fake;
        fake.choice = ExportChoice{(dir / c.typed).string(), c.format};
        export_table_csv(table, dir.string(), fake.ui());
        ASSERT_EQ(fake.results.size(), 1u);
        EXPECT_EQ(fake.results[0].first, "导出数据成功！");
        // The detail gives the number of rows and the full path actually written.
        EXPECT_EQ(fake.results[0].second, "共写入 2 行数据\n文件：" + (dir / c.written).string());
        EXPECT_TRUE(fs::exists(dir / c.written));
        EXPECT_EQ(last_export_file(), (dir / c.written).string());
        // One progress view is opened and closed for each export.
        EXPECT_EQ(fake.opened, 1);
        EXPECT_EQ(fake.closed, 1);
    }
    EXPECT_EQ(readFile(dir / "plain.csv"), table_csv_bytes(table));
    EXPECT_EQ(readFile(dir / "wide.csv").rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_EQ(readFile(dir / "named.xlsx").rfind("PK", 0), 0u);

    // The plain dialog of old: a name without an extension gets ".csv".
    std::vector<std::string> notices;
    // Built from only the dialog and notice callbacks, with no result box or progress view; the
    // notice arrives in GBK and is converted for the check.
    ExportUi plain{[&](const SaveDialogRequest&) -> std::optional<std::string> { return (dir / "old").string(); },
                   [&](const std::string& text) { notices.push_back(support::toUtf8(text)); }};
    export_table_csv(table, dir.string(), plain);
    EXPECT_EQ(notices, std::vector<std::string>{"导出数据成功！"});
    EXPECT_EQ(readFile(dir / "old.csv"), table_csv_bytes(table));
}

TEST_F(ExportTest, ClearWhileExportingWritesTheRowsReadAtTheStart)
{
    for (ExportFormat format : {ExportFormat::CsvGbk, ExportFormat::Xlsx}) {
        ProductTable table(Platform::Pdd);
        for (int i = 0; i < 5000; ++i)
            add_product_row(table, {"t", std::to_string(i), "1", "2", "3"});
        // expected is taken before the export, so the file must hold the rows as they were when
        // the export began.
        const std::string expected = table_csv_bytes(table);
        Ui fake;
        const fs::path path = dir / (format == ExportFormat::Xlsx ? "pdd.xlsx" : "pdd.csv");
        fake.choice = ExportChoice{path.string(), format};
        fake.onOpen = [&] { table.clear(); };  // the user clears the table as the writing starts
        export_table_csv(table, dir.string(), fake.ui());
        // The clear did take effect; only the export kept its own copy of the rows.
        EXPECT_EQ(table.rowCount(), 0u);
        ASSERT_EQ(fake.results.size(), 1u);
        EXPECT_EQ(fake.results[0].first, "导出数据成功！");
        EXPECT_EQ(fake.results[0].second.rfind("共写入 5000 行数据", 0), 0u) << fake.results[0].second;
        if (format == ExportFormat::CsvGbk) {
            EXPECT_EQ(readFile(path), expected);
        } else {
            const auto book = test_support::readWorkbook(path);
            ASSERT_TRUE(book.is_object());
            // 5000 rows plus the title row end the filter at row 5001.
            EXPECT_EQ(book["sheets"][0]["autofilter"], "A1:F5001");
            EXPECT_EQ(book["sheets"][0]["cells"]["E5001"]["value"], "3");
        }
    }
}

TEST_F(ExportTest, CancelSaysSoAndTheWindowKeepsServingWhileAFileIsWritten)
{
    ProductTable table(Platform::Taobao);
    for (int i = 0; i < 30000; ++i)
        add_product_row(table, {"t", std::to_string(i), "1", "2", "3"});
    const fs::path path = dir / "tb.xlsx";
    writeFile(path, "previous");

    // While the rows are written on the GUI thread's behalf, its timers still fire.
    std::atomic<bool> served{false};
    Ui fake;
    fake.choice = ExportChoice{path.string(), ExportFormat::Xlsx};
    // A zero-delay timer set at open can fire only if the event loop keeps running while the rows
    // are written.
    fake.onOpen = [&] { QTimer::singleShot(0, [&] { served = true; }); };
    // Each progress update waits up to 20 seconds for that timer and then sets the cancel flag;
    // served staying false would mean the loop was blocked.
    fake.onProgress = [&](std::size_t, std::shared_ptr<std::atomic<bool>> cancel) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!served && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *cancel = true;  // then the user cancels
    };
    export_table_csv(table, dir.string(), fake.ui());
    EXPECT_TRUE(served.load());
    ASSERT_EQ(fake.results.size(), 1u);
    EXPECT_EQ(fake.results[0].first, "导出数据失败！");
    EXPECT_EQ(fake.results[0].second, "导出已取消，原文件保持不变。");
    // The cancelled workbook leaves the old bytes and no temporary file.
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(entries(), std::vector<std::string>{"tb.xlsx"});

    // A failed write names its reason.
    Ui failing;
    // A folder that does not exist: the detail begins with its reason.
    failing.choice = ExportChoice{(dir / "missing" / "x.csv").string(), ExportFormat::CsvUtf8};
    export_table_csv(table, dir.string(), failing.ui());
    ASSERT_EQ(failing.results.size(), 1u);
    EXPECT_EQ(failing.results[0].first, "导出数据失败！");
    EXPECT_EQ(failing.results[0].second.rfind("原因：文件夹不存在", 0), 0u) << failing.results[0].second;
}

TEST_F(ExportTest, ExportAllFromAnyPageWritesASheetPerPlatform)
{
    DeskState desk;
    desk.runDir = dir.string();
    install_product_tables(desk);
    add_product_row(desk.of(desk::Platform::Pdd), {"p", "1", "2", std::string("已拼356件"), "4"});
    add_product_row(desk.of(desk::Platform::Jd), {"j", "1", "2", std::string("2万+"), "4"});
    add_product_row(desk.of(desk::Platform::Jd), {"j", "2", "2", std::string("2万+"), "4"});
    add_product_row(desk.of(desk::Platform::A1688), {"a", "1", "2", std::string("已售1.2万件"), "4"});
    Ui fake;
    // The third field of the choice, true here, makes the export cover every platform's table, as
    // the four sheets below show.
    fake.choice = ExportChoice{(dir / "all").string(), ExportFormat::Xlsx, true};
    export_button_clicked(desk, Platform::Taobao, fake.ui());  // Taobao: done when the call returns
    ASSERT_EQ(fake.results.size(), 1u);
    // With several sheets, the detail splits the total by platform in a fixed order, Taobao's 0
    // included.
    EXPECT_EQ(fake.results[0].second,
              "共写入 4 行数据（拼多多 1 行，京东 2 行，淘宝 0 行，1688 1 行）\n文件：" + (dir / "all.xlsx").string());
    EXPECT_TRUE(desk.of(desk::Platform::Taobao).page.isEnabled(run_control_names(Platform::Taobao).exportButton));
    const auto book = test_support::readWorkbook(dir / "all.xlsx");
    ASSERT_TRUE(book.is_object());
    ASSERT_EQ(book["sheets"].size(), 4u);
    // The sales texts become 356, 20000 for the second JD row in row 3, and 12000.
    EXPECT_EQ(book["sheets"][0]["cells"]["F2"]["value"], 356);
    EXPECT_EQ(book["sheets"][1]["cells"]["F3"]["value"], 20000);
    EXPECT_EQ(book["sheets"][3]["cells"]["F2"]["value"], 12000);
}

TEST_F(ExportTest, FormulasFromPagesLandAsTextInEveryFormat)
{
    ProductTable table(Platform::Taobao);
    // Cells starting with =, - and @, and plain signed prices, test the guard in every writer.
    add_product_row(table, {"=cmd|' /C calc'!A0", "1", "-1.50", "-", "@shop"});
    add_product_row(table, {"+86 电话", "2", "+3", "\t1", "-"});
    const std::string link1 = product_link(Platform::Taobao, "1"), link2 = product_link(Platform::Taobao, "2");
    // In GBK, guarded cells get an apostrophe, while the plain signed prices -1.50 and +3 stay as
    // they are.
    const std::string gbkBytes = g("商品标题,商品ID,价格,销量,店铺ID\r\n") + "'=cmd|' /C calc'!A0," + link1 +
                                 ",-1.50,'-,'@shop\r\n" + g("'+86 电话,") + link2 + ",+3,'\t1,'-\r\n";
    // UTF-8 adds the mark and the sales column: empty for "-", and 1 for the tab-led "1".
    const std::string utf8Bytes = "\xEF\xBB\xBF商品标题,商品ID,价格,销量,店铺ID,销量(数值)\r\n'=cmd|' /C calc'!A0," +
                                  link1 + ",-1.50,'-,'@shop,\r\n'+86 电话," + link2 + ",+3,'\t1,'-,1\r\n";

    // Written from rows, and as the export button writes them (from the table's own lines).
    const std::vector<ExportSheet> sheets{{Platform::Taobao, table.rows()}};
    ASSERT_TRUE(export_rows((dir / "rows-gbk.csv").string(), ExportFormat::CsvGbk, sheets).ok());
    EXPECT_EQ(readFile(dir / "rows-gbk.csv"), gbkBytes);
    ASSERT_TRUE(export_rows((dir / "rows-utf8.csv").string(), ExportFormat::CsvUtf8, sheets).ok());
    EXPECT_EQ(readFile(dir / "rows-utf8.csv"), utf8Bytes);
    const std::pair<ExportFormat, const char*> viaButton[] = {
        {ExportFormat::CsvGbk, "gbk.csv"}, {ExportFormat::CsvUtf8, "utf8.csv"}, {ExportFormat::Xlsx, "book.xlsx"}};
    // The button writes the CSVs from the table's kept lines, which must match the bytes written
    // from rows.
    for (const auto& [format, name] : viaButton) {
        Ui fake;
        fake.choice = ExportChoice{(dir / name).string(), format};
        export_table_csv(table, dir.string(), fake.ui());
        ASSERT_EQ(fake.results.size(), 1u);
        EXPECT_EQ(fake.results[0].first, "导出数据成功！") << name;
    }
    EXPECT_EQ(readFile(dir / "gbk.csv"), gbkBytes);
    EXPECT_EQ(readFile(dir / "utf8.csv"), utf8Bytes);

    // The workbook holds the texts as they were, as string cells: nothing to run, nothing added.
    const auto book = test_support::readWorkbook(dir / "book.xlsx");
    ASSERT_TRUE(book.is_object());
    const auto& cells = book["sheets"][0]["cells"];
    const std::pair<const char*, const char*> texts[] = {
        {"A2", "=cmd|' /C calc'!A0"}, {"C2", "-1.50"}, {"D2", "-"},   {"E2", "@shop"},
        {"A3", "+86 电话"},           {"C3", "+3"},    {"D3", "\t1"}, {"E3", "-"}};
    // The workbook keeps each text unguarded: no apostrophe, string cells, no formula.
    for (const auto& [ref, text] : texts) {
        ASSERT_TRUE(cells.contains(ref)) << ref;
        EXPECT_EQ(cells[ref]["type"], "text") << ref;
        EXPECT_EQ(cells[ref]["value"], text) << ref;
        EXPECT_TRUE(cells[ref]["formula"].is_null()) << ref;
    }

    // The changes between two runs, GBK and UTF-8.
    const std::vector<ProductChange> changes = {
        {ProductChange::Kind::PriceChanged, link1, std::string("=标题"), "-5", "+"},
        {ProductChange::Kind::SalesChanged, link2, "@x", "@y", "-2.5"},
    };
    // Change lines guard titles and old and new values alike, while -5 and -2.5 stay as numbers.
    const std::string changeLines = g("变化,商品标题,商品ID,原值,新值\r\n价格变化,'=标题,") + link1 + ",-5,'+\r\n" +
                                    g("销量变化,") + "'@x," + link2 + ",'@y,-2.5\r\n";
    ASSERT_TRUE(export_changes(changes, (dir / "changes.csv").string(), ExportFormat::CsvGbk).ok());
    EXPECT_EQ(readFile(dir / "changes.csv"), changeLines);
    ASSERT_TRUE(export_changes(changes, (dir / "changes-utf8.csv").string(), ExportFormat::CsvUtf8).ok());
    // The UTF-8 changes file is the GBK text converted, after the mark.
    EXPECT_EQ(readFile(dir / "changes-utf8.csv"), "\xEF\xBB\xBF" + support::toUtf8(changeLines));
}

namespace {

// A flush in the place of the system's: it records what it was given and
// can fail as a disk would.
struct Flush {
    ExportSync what;
    bool folder;        // the descriptor is a folder
    ino_t inode;        // of what it flushes
    off_t size;         // the file's size then
    bool atTargetName;  // the target's name already leads to it
};
// File-scope state filled by recordFlush and reset by RecordedFlushes for each test.
std::vector<Flush> flushes;
std::string flushTarget;
// Which flush, if any, to fail, and the errno to fail it with.
std::optional<ExportSync> failFlush;
int failError = EIO;

// Finds what fd refers to and whether the target path already names the same inode, records that,
// then fails if told to or else does a real fsync.
bool recordFlush(ExportSync what, int fd)
{
    struct stat st {
    }, target{};
    ::fstat(fd, &st);
    // Comparing inodes tells whether the rename onto the target has already happened when this
    // flush runs.
    const bool atTarget = ::stat(flushTarget.c_str(), &target) == 0 && target.st_ino == st.st_ino;
    flushes.push_back({what, S_ISDIR(st.st_mode), st.st_ino, st.st_size, atTarget});
    if (failFlush == what) {
        // errno is set so the writer can put the error's text in its reason, which the
        // failed-flush test looks for with strerror.
        errno = failError;
        return false;
    }
    return ::fsync(fd) == 0;
}

// Puts recordFlush in place for a test and the system's flush back after it.
class RecordedFlushes {
public:
    // set_export_sync returns the previous hook, which the destructor puts back, so one scope's
    // hook never reaches the next.
    explicit RecordedFlushes(const fs::path& target) : previous_(set_export_sync(&recordFlush))
    {
        // Clears the records, the target and any failure left from an earlier scope.
        flushes.clear();
        flushTarget = target.string();
        failFlush.reset();
    }
    ~RecordedFlushes() { set_export_sync(previous_); }

private:
    ExportSyncCall previous_;
};

ino_t inodeOf(const fs::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Permission, set-id and sticky bits only, without the file type.
    return st.st_mode & 07777;
}

// The four ways a file is exported: the GBK CSV and the UTF-8 CSV from rows,
// the workbook, and bytes that are a whole file already (the changes, the
// export button's GBK CSV).
struct Writer {
    const char* name;
    const char* file;
    std::function<ExportResult(const std::string&)> write;
};
std::vector<Writer> writers()
{
    // Each writer lambda captures its own copies of these rows and changes, so the returned list
    // stands on its own.
    const std::vector<ExportSheet> sheets{{Platform::Jd, manyRows(Platform::Jd, 3)}};
    const std::vector<ProductChange> changes{{ProductChange::Kind::New, product_link(Platform::Jd, "1"), "t", "", "8"}};
    return {
        {"gbk", "out.csv", [=](const std::string& p) { return export_rows(p, ExportFormat::CsvGbk, sheets); }},
        {"utf8", "out.csv", [=](const std::string& p) { return export_rows(p, ExportFormat::CsvUtf8, sheets); }},
        {"xlsx", "out.xlsx", [=](const std::string& p) { return export_rows(p, ExportFormat::Xlsx, sheets); }},
        {"bytes", "out.csv", [=](const std::string& p) { return export_changes(changes, p, ExportFormat::CsvGbk); }},
    };
}

}  // namespace

TEST_F(ExportTest, AReplacedFileKeepsItsPermissionBitsAndANewOneFollowsTheUmask)
{
    // A umask of 027 turns a new file's 0666 into 0640.
    const mode_t umaskBefore = ::umask(027);
    struct Case {
        std::optional<unsigned> before;  // nothing: no file there
        unsigned after;
    };
    // 0644 under a umask of 027 shows the mode is set, not merely created.
    const Case cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0400, 0400}, {0604, 0604}, {std::nullopt, 0640}};
    for (const Writer& w : writers())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " " + (c.before ? std::to_string(*c.before) : "new"));
            const fs::path path = dir / w.file;
            if (c.before) {
                writeFile(path, "previous");
                ASSERT_EQ(::chmod(path.c_str(), *c.before), 0);
            }
            const ExportResult r = w.write(path.string());
            ASSERT_TRUE(r.ok()) << r.reasonUtf8;
            // The content changed, so the file really was replaced.
            EXPECT_NE(readFile(path), "previous");
            EXPECT_EQ(modeOf(path), c.after) << std::oct << modeOf(path);
            // No temporary file remains beside the target.
            EXPECT_EQ(entries(), std::vector<std::string>{w.file});
            fs::remove(path);
        }
    ::umask(umaskBefore);
}

TEST_F(ExportTest, TheFileAndThenItsFolderAreFlushedBeforeTheExportSucceeds)
{
    for (const Writer& w : writers())
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (replacing ? " replacing" : " new"));
            const fs::path path = dir / w.file;
            if (replacing)
                writeFile(path, "previous");
            RecordedFlushes recorded(path);
            const ExportResult r = w.write(path.string());
            ASSERT_TRUE(r.ok()) << r.reasonUtf8;
            // Exactly two flushes for every writer, whether creating or replacing.
            ASSERT_EQ(flushes.size(), 2u);
            // The temporary file, complete, while the target's name still led elsewhere.
            EXPECT_EQ(flushes[0].what, ExportSync::File);
            EXPECT_FALSE(flushes[0].folder);
            EXPECT_FALSE(flushes[0].atTargetName);
            // The flushed inode is the one now at the path, so the temporary file was renamed into
            // place.
            EXPECT_EQ(flushes[0].inode, inodeOf(path));
            // Its size at flush time equals the final size, so it was flushed only once complete.
            EXPECT_EQ(static_cast<std::uintmax_t>(flushes[0].size), fs::file_size(path));
            // Then the folder, once the name was moved.
            EXPECT_EQ(flushes[1].what, ExportSync::Folder);
            EXPECT_TRUE(flushes[1].folder);
            // The second flush is of the folder holding the target, which makes the rename itself
            // durable.
            EXPECT_EQ(flushes[1].inode, inodeOf(dir));
            fs::remove(path);
        }

    // The export button's box comes after both.
    ProductTable table(Platform::Pdd);
    add_product_row(table, {"a", "1", "2", "3", "4"});
    RecordedFlushes recorded(dir / "pdd.csv");
    Ui fake;
    fake.choice = ExportChoice{(dir / "pdd.csv").string(), ExportFormat::CsvGbk};
    std::size_t flushedBeforeBox = 0;
    ExportUi ui = fake.ui();
    // resultBox is replaced to record how many flushes had happened when the box appeared.
    ui.resultBox = [&](const std::string& text, const std::string&) {
        flushedBeforeBox = flushes.size();
        EXPECT_EQ(support::toUtf8(text), "导出数据成功！");
    };
    export_table_csv(table, dir.string(), ui);
    EXPECT_EQ(flushedBeforeBox, 2u);
}

TEST_F(ExportTest, AFailedFlushIsAFailedExport)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        const fs::path path = dir / w.file;

        // The file's flush fails: it never takes the target's place.
        writeFile(path, "previous");
        {
            RecordedFlushes recorded(path);
            // The file's flush fails, so the rename is never done.
            failFlush = ExportSync::File;
            failError = EIO;
            const ExportResult r = w.write(path.string());
            EXPECT_EQ(r.status, ExportResult::Status::Failed);
            // The reason names the system's text for the failed flush's error.
            EXPECT_NE(r.reasonUtf8.find(std::strerror(EIO)), std::string::npos) << r.reasonUtf8;
            EXPECT_FALSE(r.targetReplaced);
            EXPECT_EQ(flushes.size(), 1u);
            // With the target untouched, the detail ends by saying the original file is unchanged.
            EXPECT_EQ(support::toUtf8(export_result_detail(r, path.string(), {}, true)),
                      "原因：" + r.reasonUtf8 + "\n原文件保持不变。");
        }
        EXPECT_EQ(readFile(path), "previous");
        EXPECT_EQ(entries(), std::vector<std::string>{w.file});

        // The folder's flush fails: the file is there, but not said to be safe.
        {
            RecordedFlushes recorded(path);
            // The folder's flush fails after the rename: the new file is in place, targetReplaced
            // says so, and the export still fails with no rows counted.
            failFlush = ExportSync::Folder;
            failError = EIO;
            const ExportResult r = w.write(path.string());
            EXPECT_EQ(r.status, ExportResult::Status::Failed);
            EXPECT_TRUE(r.targetReplaced);
            EXPECT_EQ(r.rowsWritten, 0u);
            EXPECT_NE(r.reasonUtf8.find(std::strerror(EIO)), std::string::npos) << r.reasonUtf8;
            const std::string detail = support::toUtf8(export_result_detail(r, path.string(), {}, true));
            // The detail must not claim the original was kept, since it has been replaced.
            EXPECT_EQ(detail.find("原文件保持不变"), std::string::npos) << detail;
        }
        EXPECT_NE(readFile(path), "previous");

        // A file system that cannot flush a folder says EINVAL: the export stands.
        {
            RecordedFlushes recorded(path);
            failFlush = ExportSync::Folder;
            // EINVAL from the folder flush is taken as not supported, and the export succeeds.
            failError = EINVAL;
            EXPECT_TRUE(w.write(path.string()).ok());
        }
        EXPECT_EQ(entries(), std::vector<std::string>{w.file});
        fs::remove(path);
    }
}

// Kept last: once the application has been told to quit, no later event loop
// of this process runs.
TEST_F(ExportTest, QuittingDuringAnExportCancelsItQuietly)
{
    ProductTable table(Platform::A1688);
    for (int i = 0; i < 30000; ++i)
        add_product_row(table, {"t", std::to_string(i), "1", "2", "3"});
    const fs::path path = dir / "1688.xlsx";
    writeFile(path, "previous");
    Ui fake;
    fake.choice = ExportChoice{path.string(), ExportFormat::Xlsx};
    std::atomic<bool> quitAsked{false};
    fake.onOpen = [&] {
        // Quitting from a timer during the write stands for the window closing mid-export.
        QTimer::singleShot(0, [&] {
            QCoreApplication::exit(0);  // the window closed
            quitAsked = true;
        });
    };
    // The writer holds on until the quit is asked, so it is still going then.
    fake.onProgress = [&](std::size_t, std::shared_ptr<std::atomic<bool>>) {
        // The wait is bounded, so if the timer is never served the quitAsked check fails instead
        // of the test hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!quitAsked && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    export_table_csv(table, dir.string(), fake.ui());
    EXPECT_TRUE(quitAsked.load());
    EXPECT_TRUE(fake.results.empty());  // no box once the window is gone
    // The quit cancels the export, so the old workbook stays and no temporary file remains.
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(entries(), std::vector<std::string>{"1688.xlsx"});
}
