/*
 * Tests the ProductTable layer without a Qt model. It covers per-platform list names and column
 * layouts, product links built from configured hosts, and add_product_row's numbering and
 * exact-duplicate rule. It also covers clearing, the batch tally text and its log line, and
 * install_product_tables. The fixture resets the configured hosts before and after each test and
 * flushes the activity log at teardown, so hosts set in one test do not carry into the next.
 */
#include <gtest/gtest.h>

#include "config/hosts.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/text.h"

using namespace desk;

namespace {

// Builds a record in the order add_product_row takes it: title, id, price, sales, shop. Price,
// sales and shop are fixed values.
ProductRecord record(std::string id, std::string title = "t")
{
    return {std::move(title), std::move(id), "9.9", "100", "shop"};
}

class ProductTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::resetHosts();
        config::setHost(config::kind::time_source, "127.0.0.1:9");  // log stamps stay on loopback
    }
    void TearDown() override
    {
        // The flush runs before resetHosts, so any stamp it takes still comes from the loopback
        // time source set in SetUp.
        flush_log();
        config::resetHosts();
    }
};

}  // namespace

TEST_F(ProductTableTest, ColumnsOfTheFourTables)
{
    // One entry per platform gives the list name, the title of column 4, all six widths and the
    // alignment of column 5. Only columns 3, 4 and 5 differ between platforms.
    struct Expected {
        Platform platform;
        const char* list;
        const char* salesTitle;
        std::array<int, 6> widths;
        ColumnAlign shopAlign;
    };
    const Expected cases[] = {
        {Platform::Pdd, "超级列表框_商品信息", "销量", {50, 200, 100, 50, 50, 100}, ColumnAlign::Centre},
        {Platform::Jd, "超级列表框_商品信息_京东", "评价", {50, 200, 100, 80, 50, 100}, ColumnAlign::Centre},
        {Platform::Taobao, "超级列表框_商品信息_淘宝", "销量", {50, 200, 100, 80, 80, 100}, ColumnAlign::Left},
        {Platform::A1688,
         "超级列表框_商品信息_1688",
         "销量/销售金额",
         {50, 200, 100, 80, 100, 100},
         ColumnAlign::Centre},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_STREQ(product_list_name(c.platform), c.list);
        const auto& cols = product_columns(c.platform);
        const char* titles[] = {"ID", "商品标题", "商品ID", "价格", c.salesTitle, "店铺ID"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_STREQ(cols[i].titleUtf8, titles[i]);
            EXPECT_EQ(cols[i].width, c.widths[i]);
        }
        // Column 0 is left aligned everywhere and columns 1 to 4 are centred. Column 5 alone
        // varies by platform.
        EXPECT_EQ(cols[0].align, ColumnAlign::Left);
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(cols[i].align, ColumnAlign::Centre);
        EXPECT_EQ(cols[5].align, c.shopAlign);
    }
}

TEST_F(ProductTableTest, LinkRulesFollowConfiguredHosts)
{
    // Each platform has its own host and path pattern, and Jd's link is the only one with plain
    // http.
    EXPECT_EQ(product_link(Platform::Pdd, "123"), "https://mobile.yangkeduo.com/goods.html?goods_id=123");
    EXPECT_EQ(product_link(Platform::Jd, "123"), "http://item.jd.com/123.html");
    EXPECT_EQ(product_link(Platform::Taobao, "123"), "https://item.taobao.com/item.htm?id=123");
    EXPECT_EQ(product_link(Platform::A1688, "123"), "https://detail.1688.com/offer/123.html");
    // Empty ids leave nothing in the id's place.
    EXPECT_EQ(product_link(Platform::Pdd, ""), "https://mobile.yangkeduo.com/goods.html?goods_id=");
    EXPECT_EQ(product_link(Platform::Jd, ""), "http://item.jd.com/.html");

    // An override replaces the host part, port included, while the scheme and the path pattern
    // stay as they were.
    config::setHost(config::kind::pdd_goods, "goods.pdd.localhost:8443");
    config::setHost(config::kind::a1688_offer_detail, "detail.a1688.localhost");
    EXPECT_EQ(product_link(Platform::Pdd, "7"), "https://goods.pdd.localhost:8443/goods.html?goods_id=7");
    EXPECT_EQ(product_link(Platform::A1688, "7"), "https://detail.a1688.localhost/offer/7.html");
}

TEST_F(ProductTableTest, AddsNumbersAndRejectsExactDuplicates)
{
    ProductTable table(Platform::Taobao);
    const std::string title = "连衣裙";
    // A stored row is six strings: running number, title, link built from the id, price, sales and
    // shop. The id is kept only inside the link.
    EXPECT_TRUE(add_product_row(table, {title, "100", "9.9", "", "s1"}));
    const ProductRow first = table.row(0);
    EXPECT_EQ(first, (ProductRow{"1", title, "https://item.taobao.com/item.htm?id=100", "9.9", "", "s1"}));

    // Duplicates are judged by link alone, so a different title for id 100 is refused and
    // add_product_row returns false.
    EXPECT_FALSE(add_product_row(table, record("100", "other title")));  // same product, any other fields
    EXPECT_TRUE(add_product_row(table, record("1000")));                 // a prefix is another product
    EXPECT_TRUE(add_product_row(table, record("10")));
    EXPECT_TRUE(add_product_row(table, record("abc")));
    EXPECT_TRUE(add_product_row(table, record("ABC")));  // case matters
    EXPECT_TRUE(add_product_row(table, record("")));
    EXPECT_FALSE(add_product_row(table, record("")));  // second empty id is a duplicate of the first
    // The six rows come from ids 100, 1000, 10, abc, ABC and the first empty id. Refused adds take
    // no number, so the numbers run 1..6 with no gaps.
    ASSERT_EQ(table.rowCount(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(table.row(i)[0], std::to_string(i + 1));
    EXPECT_EQ(table.row(0)[1], title);  // a duplicate never edits the row it matched
}

TEST_F(ProductTableTest, LinksWithCharactersGbkLacksAreComparedExactly)
{
    // Two ids that differ only in a character GBK cannot hold were one "?"
    // apart in GBK and merged; they are two products, and each is kept.
    ProductTable table(Platform::Jd);
    struct Case {
        const char* id;
        bool added;
    };
    // Five distinct ids are added. The repeats of the emoji id and of the supplementary-plane id
    // are refused because their UTF-8 links match byte for byte.
    const Case cases[] = {
        {"12😀", true}, {"12😁", true}, {"12?", true}, {"𠮷1", true}, {"吉1", true}, {"12😀", false}, {"𠮷1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(add_product_row(table, {std::string("标题") + c.id, c.id, "", "", ""}), c.added) << c.id;
    ASSERT_EQ(table.rowCount(), 5u);
    // Links and titles keep their UTF-8 bytes, the emoji and the supplementary character included.
    EXPECT_EQ(table.row(0)[2], "http://item.jd.com/12😀.html");
    EXPECT_EQ(table.row(1)[2], "http://item.jd.com/12😁.html");
    EXPECT_EQ(table.row(3)[1], "标题𠮷1");
}

TEST_F(ProductTableTest, ClearEmptiesTableAndIndex)
{
    ProductTable table(Platform::Jd);
    add_product_row(table, record("1"));
    add_product_row(table, record("2"));
    table.clear();
    EXPECT_EQ(table.rowCount(), 0u);
    // clear also empties the link index, so containsLink no longer finds id 2 and adding it again
    // succeeds.
    EXPECT_FALSE(table.containsLink(product_link(Platform::Jd, "2")));
    EXPECT_TRUE(add_product_row(table, record("2")));  // seen before the clear: added again, numbered 1
    EXPECT_EQ(table.row(0)[0], "1");
    EXPECT_EQ(table.row(0)[2], "http://item.jd.com/2.html");
}

TEST_F(ProductTableTest, BatchTallyAndPerProductStep)
{
    // batch_tally_text returns GBK bytes, so the expected text is converted from the UTF-8 literal
    // with toGbk.
    EXPECT_EQ(batch_tally_text(20, 3), support::toGbk("本次共抓取数据【20】重复数据【3】"));
    EXPECT_EQ(batch_tally_text(0, 0), support::toGbk("本次共抓取数据【0】重复数据【0】"));

    DeskState desk;
    install_product_tables(desk);
    PlatformState& pdd = desk.of(desk::Platform::Pdd);
    BatchTally tally;
    // The caller sets products, and the report below shows 3, so add_product_and_pause does not
    // count products. Only duplicates are counted: ids 1, 1, 2 give one duplicate and two rows.
    tally.products = 3;
    for (const char* id : {"1", "1", "2"})
        add_product_and_pause(pdd, record(id), tally);
    EXPECT_EQ(tally.duplicates, 1);
    EXPECT_EQ(pdd.table->rowCount(), 2u);

    report_batch_tally(pdd, tally);
    flush_log();
    // The page log holds GBK text, and the tally line must appear whole with a CRLF end.
    const std::string log = pdd.page.logText();
    EXPECT_NE(log.find(support::toGbk("本次共抓取数据【3】重复数据【1】") + "\r\n"), std::string::npos) << log;
}

TEST_F(ProductTableTest, InstallMakesOneTablePerPlatform)
{
    DeskState desk;
    install_product_tables(desk);
    for (auto& p : desk.platforms) {
        ASSERT_TRUE(p.table);
        EXPECT_EQ(p.table->platform(), p.platform);
    }
    // A second install keeps each existing table object, so anything holding the old pointer still
    // sees the live table.
    auto kept = desk.of(desk::Platform::Jd).table;
    install_product_tables(desk);
    EXPECT_EQ(desk.of(desk::Platform::Jd).table, kept);
}
