// A JD shop whose titles hold an emoji, a Han character outside GBK, quotes,
// a comma and a line break, run in the real embedded browser against the
// sandbox with the store on: the table, the store, the UTF-8 CSV and the
// workbook hold the page's exact text; the GBK CSV has "?" for what GBK
// cannot hold and the same bytes as ever for the rest.
#include "tests/common/e2e_desk.h"
#include "tests/common/read_workbook.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desk/scraping/desk_store.h"
#include "desk/export/export_writer.h"
#include "desk/platforms/jd/jd_scraper.h"
#include "desk/scraping/run_control.h"

using desk::Platform;
using sandbox::Json;

namespace {

std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(JdTextEndToEnd, TitlesKeepEveryCharacterFromThePageToEveryFile)
{
    e2e::Desk* d = e2e::Desk::get();
    ASSERT_TRUE(d);
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_e2e_text_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    d->state.dataDir = dir.string();
    desk::open_desk_store(d->state);
    ASSERT_TRUE(d->state.store && d->state.store->active()) << d->state.store->problemText();

    const std::string shopId = "1000000888";
    auto& page = d->state.of(desk::Platform::Jd).page;
    d->reset(Platform::Jd);
    page.setText("编辑框_延时_京东", "1000");
    page.setText("编辑框_店铺ID", shopId);
    page.setCurrentIndex("选择夹_京东采集选择", 1);
    ASSERT_TRUE(d->browser(Platform::Jd));
    desk::start_run(d->state, Platform::Jd, desk::jd_run_routines(d->state));
    ASSERT_TRUE(e2e::serveUntil([&] { return d->count(Platform::Jd, "采集所有商品完成！") == 1; }, 120000))
        << ::testing::PrintToString(d->messages(Platform::Jd));
    d->stopRun(Platform::Jd);

    // The JD reader takes the first line break out of a title, as always.
    auto link = [](const char* sku) { return desk::product_link(Platform::Jd, sku); };
    const std::vector<desk::ProductRow> expected = {
        {"1", "表情😀手机壳", link("230000001"), "19.00", "😀100+", shopId},
        {"2", "𠮷野家 \"牛丼\", 大碗", link("230000002"), "29.00", "2000", shopId},
        {"3", "两行\n标题🍜", link("230000003"), "9.90", "5", shopId},
        {"4", "普通标题", link("230000004"), "1.00", "0", shopId},
    };
    EXPECT_EQ(d->rows(Platform::Jd), expected);

    // The store's rows, read back from the file once every write is in.
    d->state.store->flush();
    {
        const auto stored = d->state.store->store()->collection(desk::store_platform(Platform::Jd));
        ASSERT_EQ(stored.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(stored[i].title, expected[i][1]);
            EXPECT_EQ(stored[i].link, expected[i][2]);
            EXPECT_EQ(stored[i].sales, expected[i][4]);
        }
    }

    const std::vector<desk::ExportSheet> sheets{{Platform::Jd, d->state.of(desk::Platform::Jd).table->rows()}};
    ASSERT_TRUE(desk::export_rows((dir / "utf8.csv").string(), desk::ExportFormat::CsvUtf8, sheets).ok());
    const std::string utf8 = readBytes(dir / "utf8.csv");
    EXPECT_NE(utf8.find("\r\n表情😀手机壳," + link("230000001") + ",19.00,😀100+," + shopId + ","), std::string::npos)
        << utf8;
    EXPECT_NE(utf8.find("\r\n\"𠮷野家 \"\"牛丼\"\", 大碗\"," + link("230000002")), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("\r\n\"两行\n标题🍜\"," + link("230000003")), std::string::npos) << utf8;

    ASSERT_TRUE(desk::export_rows((dir / "gbk.csv").string(), desk::ExportFormat::CsvGbk, sheets).ok());
    // The same text with "?" for each character GBK lacks, in GBK.
    EXPECT_EQ(readBytes(dir / "gbk.csv"),
              support::toGbk("商品标题,商品ID,价格,评价,店铺ID\r\n"
                             "表情?手机壳," +
                             link("230000001") + ",19.00,?100+," + shopId + "\r\n" + "\"?野家 \"\"牛丼\"\", 大碗\"," +
                             link("230000002") + ",29.00,2000," + shopId + "\r\n" + "\"两行\n标题?\"," +
                             link("230000003") + ",9.90,5," + shopId + "\r\n" + "普通标题," + link("230000004") +
                             ",1.00,0," + shopId + "\r\n"));

    ASSERT_TRUE(desk::export_rows((dir / "book.xlsx").string(), desk::ExportFormat::Xlsx, sheets).ok());
    const nlohmann::json book = test_support::readWorkbook(dir / "book.xlsx");
    ASSERT_TRUE(book.is_object()) << "the reader could not read the workbook";
    const auto& cells = book["sheets"][0]["cells"];
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string row = std::to_string(i + 2);
        EXPECT_EQ(cells["A" + row]["value"], expected[i][1]) << row;
        EXPECT_EQ(cells["D" + row]["value"], expected[i][4]) << row;
    }
    d->state.store->close();
    std::filesystem::remove_all(dir);
}
