// Taobao page scripts in the real engine on the sandbox's Taobao site: both
// result layouts with their advertisements, paging by the next-page control,
// shop lists, page counters and shop addresses.
#include "script_browser.h"
#include "site.h"

#include "desk/platforms/page_scripts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testing_support::script;
using testing_support::ScriptBrowser;
using testing_support::sharedSandbox;

namespace {

// Wraps the sandbox address builder as the QString that ScriptBrowser::load takes.
QString url(const char* kind, const std::string& path)
{
    return QString::fromStdString(sharedSandbox().url(kind, path));
}

// Uses map::at, so a missing advertising host kind throws and fails the test.
std::string adHost() { return sharedSandbox().hostMap().at("taobao_ad_click"); }

// Fills the AD_CLICK_HOST parameter of the search-list script with the sandbox's advertising host,
// and that host is what lets the script leave advertisements out. The bare script from script()
// has no host and keeps every product.
QString searchList()
{
    return QString::fromStdString(desk::page_script("taobao_search_list", {{"AD_CLICK_HOST", adHost()}}));
}

nlohmann::json evaluateJson(ScriptBrowser& b, const QString& s)
{
    // With exceptions off, malformed output parses to a discarded value that fails the comparison
    // instead of aborting the test.
    return nlohmann::json::parse(b.evaluateText(s).toStdString(), nullptr, false);
}

const sandbox::Json& keyword(const std::string& k)
{
    // An unknown keyword throws runtime_error, which gtest reports as a failure.
    for (const auto& e : sharedSandbox().catalogue().platform("taobao")["keywords"])
        if (e["keyword"] == k)
            return e;
    throw std::runtime_error("no keyword " + k);
}

// The products of a catalogue page that are not advertisements, as the
// search-list script gives them.
nlohmann::json expectedEntries(const sandbox::Json& page)
{
    // Starting from an explicit array means a page holding only advertisements still gives
    // {"item": []} and not a null item.
    nlohmann::json items = nlohmann::json::array();
    // Entries without an "ad" key count as products. Catalogue fields are renamed as the script
    // names them: nid to spid, sales to commit and app_uid to dpID.
    for (const auto& p : page)
        if (!p.value("ad", false))
            items.push_back({{"title", sandbox::text(p, "title")},
                             {"spid", sandbox::text(p, "nid")},
                             {"price", sandbox::text(p, "price")},
                             {"commit", sandbox::text(p, "sales")},
                             {"dpID", sandbox::text(p, "app_uid")}});
    return nlohmann::json{{"item", items}};
}

TEST(TaobaoPageScripts, ClassicLayoutSkipsAdvertisementsAndPagesOnByTheNextControl)
{
    const auto& k = keyword("连衣裙");
    ScriptBrowser b;
    ASSERT_TRUE(b.load(url("taobao_search", "/search?q=%E8%BF%9E%E8%A1%A3%E8%A3%99")));
    // The whole object is compared, so any extra or reordered entry, including a missed
    // advertisement, fails.
    EXPECT_EQ(evaluateJson(b, searchList()), expectedEntries(k["pages"][0]));
    // Without an advertising host nothing counts as an advertisement.
    EXPECT_EQ(evaluateJson(b, script("taobao_search_list"))["item"].size(), k["pages"][0].size());

    b.evaluate(script("taobao_next_page"));
    ASSERT_TRUE(b.waitFor("document.getElementById('current').textContent == '2'"));
    EXPECT_EQ(evaluateJson(b, searchList()), expectedEntries(k["pages"][1]));
    // In the classic layout the second page is fetched from the search host with a data-key=s
    // query.
    EXPECT_TRUE(
        b.requested("https://" + sharedSandbox().hostMap().at("taobao_search") + "/search?data-key=s&data-value="));
    // The last page has no next control; the script then does nothing.
    b.evaluate(script("taobao_next_page"));
    testing_support::pump(500);
    // The counter still reads 2, so the call on the last page neither navigated nor turned a page.
    EXPECT_EQ(b.evaluate("document.getElementById('current').textContent").toString(), "2");
}

TEST(TaobaoPageScripts, CardLayoutSkipsAdvertisementsJoinsThePriceAndPagesOn)
{
    const auto& k = keyword("衬衫");
    ScriptBrowser b;
    ASSERT_TRUE(b.load(url("taobao_search", "/search?q=%E8%A1%AC%E8%A1%AB")));
    const auto first = evaluateJson(b, searchList());
    EXPECT_EQ(first, expectedEntries(k["pages"][0]));
    // This entry's price is shown in parts, and the script joins them into the single text 66.50.
    EXPECT_EQ(first["item"][1]["price"], "66.50");

    b.evaluate(script("taobao_next_page"));
    ASSERT_TRUE(b.waitFor("document.getElementById('current').textContent == '2'"));
    const auto second = evaluateJson(b, searchList());
    EXPECT_EQ(second, expectedEntries(k["pages"][1]));
    // In the card layout the second page comes from the h5 recommend API rather than the search
    // host.
    EXPECT_TRUE(b.requested(sharedSandbox().hostMap().at("taobao_h5") +
                            "/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey="));
    EXPECT_EQ(second["item"][0]["price"], "99");
    // The first product of the second page has no sales text, so its commit is empty rather than
    // missing.
    EXPECT_EQ(second["item"][0]["commit"], "");
}

TEST(TaobaoPageScripts, ShopListPageCountAndShopNextPageWalkAShop)
{
    const auto& shop = sharedSandbox().catalogue().platform("taobao")["shops"][0];
    const std::string base = "https://" + sandbox::text(shop, "host") +
                             ".taobao.com.localhost:" + std::to_string(sharedSandbox().httpsPort());
    ScriptBrowser b;
    ASSERT_TRUE(b.load(QString::fromStdString(base + "/?search=y")));
    // The count 3 matches the three catalogue pages the loop walks, ending at pageNo=3.
    EXPECT_EQ(b.evaluateText(script("taobao_page_count")), "3");
    for (size_t page = 0; page < shop["pages"].size(); ++page) {
        SCOPED_TRACE(page);
        // Page index 0 is the loaded page, and each later one is reached by the next-page script.
        // For example, index 2 waits for pageNo=3 in the address.
        if (page > 0) {
            b.evaluate(script("taobao_shop_next_page"));
            ASSERT_TRUE(b.waitForUrl(QString("pageNo=%1").arg(page + 1)));
        }
        nlohmann::json items = nlohmann::json::array();
        for (const auto& p : shop["pages"][page])
            items.push_back({{"title", sandbox::text(p, "title")},
                             {"spid", sandbox::text(p, "id")},
                             {"price", sandbox::text(p, "price")},
                             {"commit", sandbox::text(p, "sales")},
                             {"dpID", ""}});
        EXPECT_EQ(evaluateJson(b, script("taobao_shop_list")), (nlohmann::json{{"item", items}}));
    }
    // On the last page the script clicks the disabled control: no navigation.
    b.evaluate(script("taobao_shop_next_page"));
    // A fixed pump is used because no navigation is expected.
    testing_support::pump(800);
    EXPECT_TRUE(b.url().contains("pageNo=3"));
}

TEST(TaobaoPageScripts, PageCountReadsEitherCounterAndThrowsWithoutOne)
{
    ScriptBrowser b;
    // By appUid on the store host; this shop has the "page-info" counter.
    ASSERT_TRUE(b.load(url("taobao_store", "/shop/view_shop.htm?appUid=2207654321&search=y")));
    // This shop's page-info counter gives 2, and its list holds two products.
    EXPECT_EQ(b.evaluateText(script("taobao_page_count")), "2");
    EXPECT_EQ(evaluateJson(b, script("taobao_shop_list"))["item"].size(), 2u);
    ASSERT_TRUE(b.load(url("taobao_store", "/shop/view_shop.htm?appUid=2205555555&search=y")));
    // This shop has no counter, so the page count script gives an empty result (it throws). The
    // shop list is still read, with two products.
    EXPECT_EQ(b.evaluateText(script("taobao_page_count")), "");
    EXPECT_EQ(evaluateJson(b, script("taobao_shop_list"))["item"].size(), 2u);
}

TEST(TaobaoPageScripts, ShopAddressGivesTheShopHostFromEitherItemPageLayout)
{
    // The sandbox HTTPS port is part of every shop address the script returns.
    const std::string port = std::to_string(sharedSandbox().httpsPort());
    ScriptBrowser b;
    ASSERT_TRUE(b.load(url("taobao_item", "/item.htm?id=726679175879")));
    const QString bare = b.evaluateText(script("taobao_shop_address"));
    // The first item layout gives the shop address with no leading "//".
    EXPECT_EQ(bare.toStdString(), "shop101.taobao.com.localhost:" + port);
    // The run prefixes "https:" without "//"; the engine reads that as the host.
    ASSERT_TRUE(b.load("https:" + bare + "?search=y"));
    // Loading that prefixed address reaches shop101, whose counter gives 3 pages.
    EXPECT_EQ(b.evaluateText(script("taobao_page_count")), "3");

    ASSERT_TRUE(b.load(url("taobao_item", "/item.htm?id=726679175880")));
    EXPECT_EQ(b.evaluateText(script("taobao_shop_address")).toStdString(), "//shop202.taobao.com.localhost:" + port);
}

}  // namespace

// Unlike the page count script, this script gives the counter whole, as current/total. It gives an
// empty result on a page with no counter.
TEST(TaobaoPageScripts, PageShownReadsEitherCounterWholeAndIsEmptyWithoutOne)
{
    ScriptBrowser b;
    // "page-info" counter, two pages: page 1, then page 2 once turned to.
    ASSERT_TRUE(b.load(url("taobao_store", "/shop/view_shop.htm?appUid=2207654321&search=y")));
    // The page-info shop starts at page 1 of 2.
    EXPECT_EQ(b.evaluateText(script("taobao_page_shown")), "1/2");
    b.evaluate(script("taobao_shop_next_page"));
    ASSERT_TRUE(b.waitForUrl("pageNo=2"));
    // After the next-page script has moved the address to pageNo=2, the same counter reads 2/2.
    EXPECT_EQ(b.evaluateText(script("taobao_page_shown")), "2/2");
    // "ui-page-s-len" counter.
    ASSERT_TRUE(b.load(url("taobao_store", "/shop/view_shop.htm?appUid=2201234567&search=y")));
    // This shop uses the ui-page-s-len counter, and it reads 1/3.
    EXPECT_EQ(b.evaluateText(script("taobao_page_shown")), "1/3");
    // No counter: nothing, where the page count script throws.
    ASSERT_TRUE(b.load(url("taobao_store", "/shop/view_shop.htm?appUid=2205555555&search=y")));
    // The empty result here comes from the script returning nothing, not from a throw as with the
    // page count script.
    EXPECT_EQ(b.evaluateText(script("taobao_page_shown")), "");
}
