// Taobao keyword and shop runs in the real embedded browser against the
// sandbox: the rows must be the sandbox catalogue's products.
#include <set>

#include "tests/common/e2e_platform.h"

using namespace e2e;

namespace {

const char* const shopField = "编辑框_店铺ID_淘宝";

class TaobaoE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(d.ready()) << d.error();
        d.platform().table->clear();
        logFrom = d.logSize();
    }
    void TearDown() override { d.stop(); }

    const sandbox::Json& catalogue() { return d.box().catalogue().platform("taobao"); }
    const sandbox::Json& keyword(const std::string& k) { return findEntry(catalogue()["keywords"], "keyword", k); }
    const sandbox::Json& shop(const char* key, const std::string& value)
    {
        return findEntry(catalogue()["shops"], key, value);
    }
    std::string link(const std::string& id) { return d.box().url("taobao_item", "/item.htm?id=" + id); }
    bool openSearch(const std::string& k, const char* listSelector)
    {
        return d.open(d.box().url("taobao_search", "/search?q=" + support::percentEncode(k)),
                      std::string("document.querySelectorAll('") + listSelector + "').length > 0");
    }

    // The rows a shop run brings: every product of every page, the shop field as shop id.
    std::vector<Cells> shopRows(const sandbox::Json& s, const std::string& field)
    {
        std::vector<Cells> rows;
        for (const auto& page : s["pages"])
            for (const auto& p : page)
                rows.push_back({std::to_string(rows.size() + 1), text(p, "title"), link(text(p, "id")),
                                text(p, "price"), text(p, "sales"), field});
        return rows;
    }
    Lines shopLog(const sandbox::Json& s)
    {
        Lines lines;
        int page = 0;
        for (const auto& products : s["pages"]) {
            lines.push_back(pageLine(++page));
            lines.push_back(tally(products.size(), 0));
        }
        lines.push_back("采集完成");
        return lines;
    }
    void runShop(const std::string& field)
    {
        d.setField(shopField, field);
        d.start(1, "1500");
        ASSERT_TRUE(d.waitRunEnd(120000)) << "the shop run did not finish";
    }

    PlatformDesk& d = PlatformDesk::get();
    std::size_t logFrom = 0;
};

// Page 1 by the search-list script (advertisements skipped), page 2 by the
// captured paging response (advertisements counted with the duplicates).
TEST_F(TaobaoE2e, KeywordRunClassicLayoutThenPagingByHandCountsDuplicates)
{
    const sandbox::Json& k = keyword("连衣裙");
    ASSERT_EQ(text(k, "layout"), "classic");
    ASSERT_TRUE(openSearch("连衣裙", ".m-itemlist .items>.item"));

    d.start(0, "200");
    ASSERT_TRUE(d.waitRunEnd(120000));
    // The last captured page may still be on its way.
    serveFor(1000);

    std::vector<Cells> expected;
    Lines tallies;
    for (std::size_t page = 0; page < k["pages"].size(); ++page) {
        std::size_t ads = 0;
        for (const auto& p : k["pages"][page]) {
            if (p.value("ad", false)) {
                ++ads;
                continue;
            }
            std::string sales = text(p, "sales");
            if (page > 0 && sales.empty())
                sales = "0人付款";  // data responses only
            expected.push_back({std::to_string(expected.size() + 1), text(p, "title"), link(text(p, "nid")),
                                text(p, "price"), sales, text(p, "app_uid")});
        }
        tallies.push_back(page == 0 ? tally(k["pages"][page].size() - ads, 0) : tally(k["pages"][page].size(), ads));
    }
    ASSERT_EQ(tallies.size(), 2u);
    EXPECT_EQ(d.rows(), expected);

    const Lines log = d.log(logFrom);
    Lines pages, tallyLines;
    for (const auto& line : log)
        (line.rfind("本次", 0) == 0 ? tallyLines : pages).push_back(line);
    EXPECT_EQ(tallyLines, tallies);
    ASSERT_EQ(pages.size(), 101u);
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(pages[static_cast<std::size_t>(i - 1)], pageLine(i));
    EXPECT_EQ(log.back(), "采集完成");
    EXPECT_EQ(log.front(), tallies.front());
    EXPECT_EQ(d.platform().running.load(), 1);

    // After stop, paging by hand is still read (search paging), and a page
    // already in the table is all duplicates.
    d.stop();
    const std::size_t before = d.logSize();
    ASSERT_TRUE(openSearch("连衣裙", ".m-itemlist .items>.item"));
    desk::executeJavaScript(d.browser(), "document.querySelector('.item.next>a').click();");
    ASSERT_TRUE(serveUntil([&] { return d.logSize() > before; }, 20000));
    EXPECT_EQ(d.log(before), (Lines{tally(k["pages"][1].size(), k["pages"][1].size())}));
    EXPECT_EQ(d.rows().size(), expected.size());
}

// Page 2 of the card layout comes from the recommendation interface, read
// only while taobao_running is set; its shop id is the seller's userId.
TEST_F(TaobaoE2e, KeywordRunCardLayoutReadsTheRecommendResponses)
{
    const sandbox::Json& k = keyword("衬衫");
    ASSERT_EQ(text(k, "layout"), "card");
    ASSERT_TRUE(openSearch("衬衫", ".Card--doubleCard--wznk5U4"));

    d.start(0, "100");
    ASSERT_TRUE(d.waitRunEnd(120000));
    serveFor(1000);

    std::vector<Cells> expected;
    for (std::size_t page = 0; page < k["pages"].size(); ++page)
        for (const auto& p : k["pages"][page]) {
            if (p.value("ad", false))
                continue;
            std::string sales = text(p, "sales");
            if (page > 0 && sales.empty())
                sales = "0人付款";
            expected.push_back({std::to_string(expected.size() + 1), text(p, "title"), link(text(p, "nid")),
                                text(p, "price"), sales, text(p, page == 0 ? "app_uid" : "user_id")});
        }
    EXPECT_EQ(d.rows(), expected);
    const Lines log = d.log(logFrom);
    EXPECT_EQ(std::count(log.begin(), log.end(), tally(2, 0)), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), tally(2, 1)), 1);
    EXPECT_EQ(log.back(), "采集完成");
}

// The default field: an item link of a shop whose item page holds the shop
// search form; three pages with a "1/3" counter.
TEST_F(TaobaoE2e, ShopRunFromAnItemLinkWithTheSearchForm)
{
    const std::string item = link("726679175879");
    const sandbox::Json& s = shop("host", "shop101");
    ASSERT_EQ(text(s, "item_layout"), "form");
    ASSERT_GE(s["pages"].size(), 2u);
    runShop(item);
    EXPECT_EQ(d.rows(), shopRows(s, item));
    EXPECT_EQ(d.log(logFrom), shopLog(s));
    EXPECT_EQ(d.exportedCsv(), expectedCsv(shopRows(s, item), "销量"));
}

// An item page that names its shop by a link; the counter is ".page-info".
TEST_F(TaobaoE2e, ShopRunFromAnItemLinkWithTheShopLink)
{
    const std::string item = link("726679175880");
    const sandbox::Json& s = shop("host", "shop202");
    ASSERT_EQ(text(s, "item_layout"), "link");
    ASSERT_GE(s["pages"].size(), 2u);
    runShop(item);
    EXPECT_EQ(d.rows(), shopRows(s, item));
    EXPECT_EQ(d.log(logFrom), shopLog(s));
}

// A bare appUid opens the store host's shop search; no counter reads one page.
TEST_F(TaobaoE2e, ShopRunByAppUidWithoutPageCounter)
{
    const sandbox::Json& s = shop("host", "shop303");
    ASSERT_EQ(text(s, "counter"), "none");
    runShop(text(s, "app_uid"));
    EXPECT_EQ(d.rows(), shopRows(s, text(s, "app_uid")));
    EXPECT_EQ(d.log(logFrom), (Lines{pageLine(1), tally(s["pages"][0].size(), 0), "采集完成"}));
}

TEST_F(TaobaoE2e, StopEndsTheRun)
{
    d.setField(shopField, link("726679175879"));
    d.start(1, "60000");
    serveFor(1500);
    d.stop();
    EXPECT_TRUE(d.platform().worker->finished());
    EXPECT_EQ(d.platform().running.load(), 0);
    serveFor(1500);
    EXPECT_TRUE(d.log(logFrom).empty());
    EXPECT_TRUE(d.rows().empty());
}

}  // namespace

int main(int argc, char** argv) { return e2e::main(argc, argv, desk::Platform::Taobao); }
