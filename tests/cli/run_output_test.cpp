// The output file of a command-line run: the GBK CSV of the export, written
// whole at each checkpoint; --append keeps what the file held and adds only
// rows whose link it lacks; a file that cannot be written is found at once.
#include "desk/cli/run_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "desk/export/csv_export.h"
#include "desk/export/export_writer.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "support/text.h"
#include "tests/common/files.h"

using desk::Platform;
using desk::cli::OutputFormat;
using desk::cli::RunOutput;
namespace fs = std::filesystem;

namespace {

// The directory name carries the test's name as well as the process id, so no test sees another
// test's files.
class RunOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tarnwick_cli_output_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }

    // add fixes price, sales and shop id, so rows differ only in id and title; rows with the same
    // id are treated as the same link by --append, as the append test shows.
    static void add(desk::ProductTable& table, const std::string& id, const std::string& titleUtf8)
    {
        desk::ProductRecord r;
        r.title = titleUtf8;
        r.productId = id;
        r.price = "9.9";
        r.sales = "12";
        r.shopId = "640001";
        desk::add_product_row(table, r);
    }

    fs::path dir;
};

TEST_F(RunOutputTest, WritesTheExportFileAndRewritesItWholeAtEachCheckpoint)
{
    desk::ProductTable table(Platform::Pdd);
    // The comma and the quotes in the title make the CSV quoting part of what must match the
    // export byte for byte.
    add(table, "1", "透明, \"防摔\" 手机壳");
    RunOutput out((dir / "pdd.csv").string(), OutputFormat::CsvGbk, Platform::Pdd, false);
    ASSERT_TRUE(out.open());
    ASSERT_TRUE(out.write(table));
    EXPECT_EQ(test_support::readFile(dir / "pdd.csv"), desk::table_csv_bytes(table));
    add(table, "2", "硅胶壳");
    // The second write rewrites the whole file: after two rows it equals the export of both rows,
    // not the first file with a row added.
    ASSERT_TRUE(out.write(table));
    EXPECT_EQ(test_support::readFile(dir / "pdd.csv"), desk::table_csv_bytes(table));
    // Writing one row and then two gives 2, not 3, so rowsWritten counts what the last write left
    // in the file.
    EXPECT_EQ(out.rowsWritten(), 2u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(RunOutputTest, AppendKeepsTheFileAndAddsOnlyRowsWithNewLinks)
{
    desk::ProductTable earlier(Platform::Pdd);
    add(earlier, "1", "第一件, 带逗号");
    // The comma and the line break force quoted fields, including one that spans two lines, which
    // reading the links must get through.
    add(earlier, "2", "第二件\n两行");
    const std::string before = desk::table_csv_bytes(earlier);
    test_support::writeFile(dir / "pdd.csv", before);

    desk::ProductTable table(Platform::Pdd);
    // Id 2 comes back with another title; its link is already in the file, so it is skipped even
    // though the title changed.
    add(table, "2", "第二件（再次）");
    add(table, "3", "第三件");
    RunOutput out((dir / "pdd.csv").string(), OutputFormat::CsvGbk, Platform::Pdd, true);
    ASSERT_TRUE(out.open());
    ASSERT_TRUE(out.write(table));
    // Rows are UTF-8; the GBK file gets the new one in GBK.
    std::string added;
    // Only row 1, the id-3 row, is new, so the file must be the old bytes followed by exactly that
    // one line.
    desk::append_csv_row(added, table.row(1));
    EXPECT_EQ(test_support::readFile(dir / "pdd.csv"), before + support::toGbk(added));
    // One row is appended, not the table's two.
    EXPECT_EQ(out.rowsWritten(), 1u);

    // Appending to a file that is not there yet starts it with the title line.
    RunOutput fresh((dir / "new.csv").string(), OutputFormat::CsvGbk, Platform::Pdd, true);
    ASSERT_TRUE(fresh.open());
    ASSERT_TRUE(fresh.write(table));
    // With no file to append to, the result equals a plain export of both rows, title line
    // included.
    EXPECT_EQ(test_support::readFile(dir / "new.csv"), desk::table_csv_bytes(table));
}

TEST_F(RunOutputTest, WritesEveryExportFormatAndAppendsToAUtf8File)
{
    desk::ProductTable table(Platform::Jd);
    add(table, "0012", "保温杯");
    struct Case {
        const char* name;
        OutputFormat format;
        std::string start;  // what the file begins with
    };
    // A GBK CSV starts with its GBK title, a UTF-8 CSV with the byte-order mark and then the
    // title, and an xlsx file with "PK", the mark of a zip archive.
    const std::vector<Case> cases{{"a.csv", OutputFormat::CsvGbk, support::toGbk("商品标题")},
                                  {"b.csv", OutputFormat::CsvUtf8, "\xEF\xBB\xBF商品标题"},
                                  {"c.xlsx", OutputFormat::Xlsx, "PK"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutput out((dir / c.name).string(), c.format, Platform::Jd, false);
        // open and write return results that test as true on success and carry error() otherwise.
        if (auto opened = out.open(); !opened)
            FAIL() << opened.error();
        if (auto written = out.write(table); !written)
            FAIL() << written.error();
        EXPECT_EQ(out.rowsWritten(), 1u);
        // rfind with position 0 checks only whether the file starts with the expected bytes.
        EXPECT_EQ(test_support::readFile(dir / c.name).rfind(c.start, 0), 0u);
    }

    // The UTF-8 file takes only the new link, with its sales number column.
    add(table, "0013", "咖啡杯");
    // b.csv already holds row 0012 from the loop, so only 0013 is new.
    RunOutput again((dir / "b.csv").string(), OutputFormat::CsvUtf8, Platform::Jd, true);
    ASSERT_TRUE(again.open());
    ASSERT_TRUE(again.write(table));
    EXPECT_EQ(again.rowsWritten(), 1u);
    const std::string bytes = test_support::readFile(dir / "b.csv");
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
    // Searching from byte 3 finds no second byte-order mark, so appended rows are not prefixed
    // with one.
    EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 3), std::string::npos);
    // Three newlines: the title line, 0012 and 0013, each ending its line.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3);
    EXPECT_NE(bytes.find("咖啡杯"), std::string::npos);
    // The three bytes of the byte-order mark are cut off before the links are read; two remain,
    // 0012 and 0013.
    EXPECT_EQ(desk::cli::csv_links(bytes.substr(3)).size(), 2u);
}

TEST_F(RunOutputTest, AppendNeverMixesTwoEncodingsOrTwoSetsOfColumnsInOneFile)
{
    desk::ProductTable table(Platform::Pdd);
    add(table, "7", "新的一件");
    // Files as earlier runs left them: each format's own bytes for one row.
    auto fileOf = [&](Platform platform, OutputFormat format) {
        desk::ProductTable earlier(platform);
        add(earlier, "1", "旧的一件");
        const fs::path sample = dir / "sample";
        EXPECT_TRUE(desk::export_rows(sample.string(), format, {desk::ExportSheet{platform, earlier.rows()}}).ok());
        std::string bytes = test_support::readFile(sample);
        fs::remove(sample);
        return bytes;
    };
    const std::string gbk = fileOf(Platform::Pdd, OutputFormat::CsvGbk);
    const std::string utf8 = fileOf(Platform::Pdd, OutputFormat::CsvUtf8);
    struct Case {
        const char* name;
        std::string before;             // the file there
        OutputFormat format;            // what this run writes
        std::vector<std::string> said;  // in the message; empty: the append goes ahead
    };
    // A JD file differs from Pdd in its fourth column, a workbook read as CSV shows "PK" as its
    // columns, a file of only a byte-order mark counts as UTF-8, and an empty file takes either
    // format.
    const std::vector<Case> cases{
        {"GBK run onto a UTF-8 file",
         utf8,
         OutputFormat::CsvGbk,
         {"the file is UTF-8 with BOM, this run writes GBK", "--utf8"}},
        {"UTF-8 run onto a GBK file",
         gbk,
         OutputFormat::CsvUtf8,
         {"the file is GBK, this run writes UTF-8 with BOM", "leave out --utf8"}},
        {"another platform's columns",
         fileOf(Platform::Jd, OutputFormat::CsvGbk),
         OutputFormat::CsvGbk,
         {"the file's columns are \"商品标题,商品ID,价格,评价,店铺ID\"",
          "this run writes \"商品标题,商品ID,价格,销量,店铺ID\""}},
        {"columns of some other file",
         support::toGbk("名称,数量\r\n杯子,3\r\n"),
         OutputFormat::CsvGbk,
         {"the file's columns are \"名称,数量\""}},
        {"a workbook named .csv",
         fileOf(Platform::Pdd, OutputFormat::Xlsx),
         OutputFormat::CsvGbk,
         {"the file's columns are \"PK"}},
        {"a UTF-8 file of only its byte-order mark, GBK run",
         "\xEF\xBB\xBF",
         OutputFormat::CsvGbk,
         {"the file is UTF-8 with BOM, this run writes GBK"}},
        {"same GBK format", gbk, OutputFormat::CsvGbk, {}},
        {"same UTF-8 format", utf8, OutputFormat::CsvUtf8, {}},
        {"an empty file", "", OutputFormat::CsvGbk, {}},
        {"a UTF-8 file of only its byte-order mark, UTF-8 run", "\xEF\xBB\xBF", OutputFormat::CsvUtf8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "out.csv";
        test_support::writeFile(file, c.before);
        RunOutput out(file.string(), c.format, Platform::Pdd, true);
        // A refused append must name both sides and the file's path, and leave the file exactly as
        // it was.
        if (!c.said.empty()) {
            const auto opened = out.open();
            ASSERT_FALSE(opened);
            for (const auto& words : c.said)
                EXPECT_NE(opened.error().find(words), std::string::npos) << opened.error();
            EXPECT_NE(opened.error().find(file.string()), std::string::npos) << opened.error();
            EXPECT_EQ(test_support::readFile(file), c.before);  // byte for byte
            continue;
        }
        if (auto opened = out.open(); !opened)
            FAIL() << opened.error();
        if (auto written = out.write(table); !written)
            FAIL() << written.error();
        EXPECT_EQ(out.rowsWritten(), 1u);
        // The file as it was (or a whole new one), then the new row, once.
        const std::string after = test_support::readFile(file);
        const std::string fresh = fileOf(Platform::Pdd, c.format);
        // A file longer than 3 bytes holds more than a byte-order mark and must stay as its start;
        // an empty or mark-only file is replaced by the fresh export's title line, up to and
        // including its newline.
        const std::string start = c.before.size() > 3 ? c.before : fresh.substr(0, fresh.find('\n') + 1);
        EXPECT_EQ(after.substr(0, start.size()), start);
        const std::string bom = "\xEF\xBB\xBF";
        // The file starts with a byte-order mark exactly when this run writes UTF-8, even when the
        // file began empty.
        EXPECT_EQ(after.rfind(bom, 0) == 0, c.format == OutputFormat::CsvUtf8);
        EXPECT_EQ(after.find(bom, 1), std::string::npos);
        // Two links when the old row stayed and the new one was added, one when the file began
        // with no row.
        EXPECT_EQ(desk::cli::csv_links(after.substr(after.rfind(bom, 0) == 0 ? 3 : 0)).size(),
                  c.before.size() > 3 ? 2u : 1u);
    }
}

TEST_F(RunOutputTest, ReadsTheLinksOfQuotedMultiLineFields)
{
    // The first row's title holds a comma, doubled quotes and a CRLF inside quotes; the last line
    // has no line end.
    const std::string csv = "商品标题,商品ID,价格,销量,店铺ID\r\n"
                            "\"a,\"\"b\"\"\r\nc\",https://x/1,1,2,3\r\n"
                            "plain,https://x/2,1,2,3\r\n"
                            "last,https://x/3,1,2,3";
    const auto links = desk::cli::csv_links(csv);
    // Exactly three links: the line break inside quotes does not start a row, and the unterminated
    // last line still counts.
    EXPECT_EQ(links, (std::unordered_set<std::string>{"https://x/1", "https://x/2", "https://x/3"}));
}

TEST_F(RunOutputTest, AFileThatCannotBeWrittenIsFoundBeforeTheRun)
{
    struct Case {
        std::string path;
        bool append;
    };
    fs::create_directories(dir / "locked");
    fs::create_directories(dir / "folder.csv");
    // Directory permissions do not stop root, so the locked case runs only for other users.
    const bool root = ::geteuid() == 0;
    // A parent directory that does not exist, and a path that is itself a directory, both fail at
    // open.
    std::vector<Case> cases{{(dir / "missing" / "a.csv").string(), false}, {(dir / "folder.csv").string(), false}};
    if (!root) {
        // Read and execute without write, so no file can be created inside.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({(dir / "locked" / "a.csv").string(), false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RunOutput out(c.path, OutputFormat::CsvGbk, Platform::Jd, c.append);
        const auto opened = out.open();
        ASSERT_FALSE(opened);
        // Every error names the path that could not be written.
        EXPECT_NE(opened.error().find(c.path), std::string::npos) << opened.error();
    }
    // The extension is matched without regard to case and must end the path: a.csv.txt and a file
    // inside a directory named dir.csv have no format.
    EXPECT_EQ(desk::cli::output_format_for("a.CSV"), OutputFormat::CsvGbk);
    EXPECT_EQ(desk::cli::output_format_for("a.xlsx"), OutputFormat::Xlsx);
    EXPECT_FALSE(desk::cli::output_format_for("a.csv.txt"));
    EXPECT_FALSE(desk::cli::output_format_for("dir.csv/a"));
}

}  // namespace
