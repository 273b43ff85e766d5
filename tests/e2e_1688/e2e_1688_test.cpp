// 1688 keyword and shop runs in the real embedded browser against the
// sandbox: every row comes from a captured data response.

#include "tests/common/e2e_platform.h"

using namespace e2e;

namespace {

const char* const shopField = "编辑框_店铺ID_1688";

class E2e1688 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(d.ready()) << d.error();
        d.platform().table->clear();
        d.state().verification_pending.store(0);
        logFrom = d.logSize();
    }
    void TearDown() override
    {
        d.stop();
        d.state().verification_pending.store(0);
    }

    const sandbox::Json& catalogue() { return d.box().catalogue().platform("1688"); }
    const sandbox::Json& entry(const char* list, const char* key, const std::string& value)
    {
        for (const auto& e : catalogue()[list])
            if (text(e, key) == value)
                return e;
        static const sandbox::Json none = sandbox::Json::object();
        return none;
    }
    std::string link(const std::string& id) { return d.box().url("1688_offer_detail", "/offer/" + id + ".html"); }

    // The rows of a shop: "已售" + quantity + "件", the shop field as shop id.
    std::vector<Cells> shopRows(const sandbox::Json& s, const std::string& field)
    {
        std::vector<Cells> rows;
        for (const auto& page : s["pages"])
            for (const auto& p : page)
                rows.push_back({std::to_string(rows.size() + 1), text(p, "subject"), link(text(p, "id")),
                                text(p, "consignPrice"), "已售" + text(p, "ninetySaleQuantity") + "件", field});
        return rows;
    }
    Lines shopTallies(const sandbox::Json& s)
    {
        Lines lines;
        for (const auto& page : s["pages"])
            lines.push_back(tally(page.size(), 0));
        return lines;
    }

    PlatformDesk& d = PlatformDesk::get();
    std::size_t logFrom = 0;
};

// The keyword run reloads the result page (now captured), scrolls down and
// up, and clicks on; page 2 repeats an offer of page 1.
TEST_F(E2e1688, KeywordRunReadsThePremiumOfferLists)
{
    const sandbox::Json& k = entry("keywords", "keyword", "保温杯");
    ASSERT_EQ(k["pages"].size(), 2u);
    const std::string search = d.box().url("1688_search", "/page.html?keywords=" + support::percentEncode("保温杯"));
    ASSERT_TRUE(d.open(search, "document.querySelectorAll('.offer').length > 0"));
    EXPECT_TRUE(d.rows().empty());  // nothing is captured before the run

    d.start(0, "0");
    const Lines want{tally(k["pages"][0].size(), 0), tally(k["pages"][1].size(), 1)};
    ASSERT_TRUE(serveUntil(
        [&] {
            const Lines log = d.log(logFrom);
            return std::count(log.begin(), log.end(), want[1]) == 1 &&
                   std::count(log.begin(), log.end(), pageLine(2)) == 1;
        },
        60000))
        << ::testing::PrintToString(d.log(logFrom));
    d.stop();
    EXPECT_EQ(d.platform().running.load(), 0);

    std::vector<Cells> expected;
    for (const auto& page : k["pages"])
        for (const auto& o : page) {
            const std::string id = text(o, "offerid");
            bool seen = false;
            for (const auto& row : expected)
                seen = seen || row[2] == link(id);
            if (seen)
                continue;
            const std::string sales = text(o, "sales");
            expected.push_back({std::to_string(expected.size() + 1), text(o, "title"), link(id),
                                text(o, "strPriceMoney"), sales.empty() ? "无" : sales, text(o, "shop_id")});
        }
    EXPECT_EQ(d.rows(), expected);
    EXPECT_EQ(d.exportedCsv(), expectedCsv(expected, "销量/销售金额"));

    Lines tallies, pages;
    for (const auto& line : d.log(logFrom))
        (line.rfind("本次", 0) == 0 ? tallies : pages).push_back(line);
    EXPECT_EQ(tallies, want);
    EXPECT_EQ(pages, (Lines{pageLine(1), pageLine(2)}));
}

// A page count left from an earlier shop is reset; the first data response
// bounds the run to the shop's pages.
TEST_F(E2e1688, ShopRunReadsEveryPageOfTheShop)
{
    const std::string id = "shop1480697891346";
    const sandbox::Json& s = entry("shops", "shop_id", id);
    ASSERT_EQ(s["pages"].size(), 3u);
    d.platform().shop_pages.store(9);
    d.setField(shopField, id);

    d.start(1, "1500");
    ASSERT_TRUE(d.waitRunEnd(120000));
    serveFor(500);

    EXPECT_EQ(d.platform().shop_pages.load(), 3);
    EXPECT_EQ(d.rows(), shopRows(s, id));
    Lines expectedLog = shopTallies(s);
    expectedLog.push_back("店铺商品采集完成！");
    EXPECT_EQ(d.log(logFrom), expectedLog);
    EXPECT_EQ(d.exportedCsv(), expectedCsv(shopRows(s, id), "销量/销售金额"));
}

// The shop list is diverted to the verification page: the run waits until
// the flag is cleared, then reads the shop.
TEST_F(E2e1688, ShopRunWaitsWhileVerificationIsPending)
{
    const std::string id = "shopcupfactory";
    const sandbox::Json& s = entry("shops", "shop_id", id);
    d.setField(shopField, id);
    d.box().armVerification("1688", 1);

    d.start(1, "500");
    ASSERT_TRUE(serveUntil([&] { return d.state().verification_pending.load() == 1; }, 30000));
    serveFor(3000);
    EXPECT_FALSE(d.platform().worker->finished());
    EXPECT_TRUE(d.log(logFrom).empty());

    // The user passes the check; the flag is cleared.
    ASSERT_TRUE(d.waitScript("document.getElementById('verify')"));
    desk::executeJavaScript(d.browser(), "document.getElementById('verify').click();");
    ASSERT_TRUE(serveUntil([&] { return d.rows().size() == s["pages"][0].size(); }, 30000));
    d.state().verification_pending.store(0);

    ASSERT_TRUE(d.waitRunEnd(60000));
    EXPECT_EQ(d.rows(), shopRows(s, id));
    EXPECT_EQ(d.log(logFrom), (Lines{tally(s["pages"][0].size(), 0), "店铺商品采集完成！"}));
}

TEST_F(E2e1688, StopEndsTheKeywordRun)
{
    ASSERT_TRUE(d.open(d.box().url("1688_main_web", "/"), "document.body"));
    d.start(0, "60000");
    serveFor(1000);
    d.stop();
    EXPECT_TRUE(d.platform().worker->finished());
    EXPECT_EQ(d.platform().running.load(), 0);
    const Lines atStop = d.log(logFrom);
    serveFor(1500);
    EXPECT_EQ(d.log(logFrom), atStop);
}

}  // namespace

int main(int argc, char** argv) { return e2e::main(argc, argv, desk::Platform::A1688); }
