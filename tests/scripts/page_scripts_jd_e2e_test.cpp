// JD page scripts in the real engine on the sandbox's JD site.
#include "script_browser.h"
#include "site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testing_support::script;
using testing_support::ScriptBrowser;
using testing_support::sharedSandbox;

namespace {

// Wraps the sandbox address builder, for a host kind and path, as the QString that
// ScriptBrowser::load takes.
QString url(const char* kind, const std::string& path)
{
    return QString::fromStdString(sharedSandbox().url(kind, path));
}

// Parsing is done with exceptions off, so malformed script output becomes a discarded value. The
// comparisons then fail, instead of the test aborting on a parse exception.
nlohmann::json evaluateJson(ScriptBrowser& b, const char* name)
{
    return nlohmann::json::parse(b.evaluateText(script(name)).toStdString(), nullptr, false);
}

// Searches the JD shops of the sandbox catalogue by shop_id. An unknown id throws runtime_error,
// which gtest reports as a failure of the test.
const sandbox::Json& shop(const std::string& id)
{
    for (const auto& s : sharedSandbox().catalogue().platform("jd")["shops"])
        if (s["shop_id"] == id)
            return s;
    throw std::runtime_error("no shop " + id);
}

// Example: shopSearch("1000089186", "1000086749", 0, 1) gives
// /view_search-1000089186-1000086749-1000086749-0-0-0-0-1-1-60.html?isGlobalSearch=0&other=. The
// app id comes first, the shop id twice, then the sort number, the page number and 60 per page.
QString shopSearch(const std::string& app, const std::string& shopId, int sort, int page)
{
    return url("jd_shop", "/view_search-" + app + "-" + shopId + "-" + shopId + "-0-" + std::to_string(sort) +
                              "-0-0-1-" + std::to_string(page) + "-60.html?isGlobalSearch=0&other=");
}

TEST(JdPageScripts, AppIdScriptReadsTheShopIndexPage)
{
    ScriptBrowser b;
    // The index page of shop 1000086749 carries app id 1000089186, the same app id the shop search
    // tests below pass for this shop.
    ASSERT_TRUE(b.load(url("jd_shop", "/index-1000086749.html?from=pc")));
    EXPECT_EQ(b.evaluateText(script("jd_app_id")), "1000089186");
    // A shop the sandbox does not know has no app id element: the script throws.
    ASSERT_TRUE(b.load(url("jd_shop", "/index-42.html?from=pc")));
    // evaluateText gives an empty string when the script throws, so an empty result is the failure
    // signal here.
    EXPECT_EQ(b.evaluateText(script("jd_app_id")), "");
}

TEST(JdPageScripts, ShopPagesListSixtyProductsAndTheTotalIsAMultipleOfSixty)
{
    const auto& s = shop("1000086749");
    // The rest of the test assumes exactly one full page of 60 products, so a different catalogue
    // stops it here.
    ASSERT_EQ(s["products"].size(), 60u);
    ScriptBrowser b;
    ASSERT_TRUE(b.load(shopSearch("1000089186", "1000086749", 0, 1)));
    EXPECT_EQ(b.evaluateText(script("jd_page_count")), "60");

    const auto first = evaluateJson(b, "jd_shop_page");
    ASSERT_EQ(first["item"].size(), 60u);
    // The 60 entries must match the catalogue in order. On shop pages dpID is the text "null",
    // whereas on search results it is the product's shop id.
    for (size_t i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const auto& e = first["item"][i];
        const auto& p = s["products"][i];
        EXPECT_EQ(e["title"], sandbox::text(p, "title"));
        EXPECT_EQ(e["spid"], sandbox::text(p, "sku"));
        EXPECT_EQ(e["price"], sandbox::text(p, "price"));
        EXPECT_EQ(e["commit"], sandbox::text(p, "commit"));
        EXPECT_EQ(e["dpID"], "null");
    }
    // 60 products make page_count 2; the second page is empty but well formed.
    ASSERT_TRUE(b.load(shopSearch("1000089186", "1000086749", 0, 2)));
    // The comparison is of exact text, so the empty result must also keep this key name and
    // spacing.
    EXPECT_EQ(b.evaluateText(script("jd_shop_page")), R"({"item":[]})");
}

TEST(JdPageScripts, ShopSortNumbersReorderThePages)
{
    ScriptBrowser b;
    struct Case {
        int sort;
        std::vector<std::string> skus;
    };
    // The three products of shop 1000000127 are listed under each sort number. Sorts 5, 4 and 2
    // give the same order for this catalogue, so those cases show each number is ordered, not that
    // the orders differ.
    const Case cases[] = {
        {0, {"210000001", "210000002", "210000003"}},  // overall: catalogue order
        {5, {"210000002", "210000001", "210000003"}},  // sales: review count descending
        {4, {"210000002", "210000001", "210000003"}},  // price ascending
        {2, {"210000002", "210000001", "210000003"}},  // review count descending
        {1, {"210000003", "210000002", "210000001"}},  // new: reversed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort);
        // One browser serves all cases, and each load replaces the previous page.
        ASSERT_TRUE(b.load(shopSearch("1000000321", "1000000127", c.sort, 1)));
        const auto v = evaluateJson(b, "jd_shop_page");
        std::vector<std::string> skus;
        for (const auto& e : v["item"])
            skus.push_back(e["spid"]);
        EXPECT_EQ(skus, c.skus);
    }
    // A wrong app id lists nothing.
    ASSERT_TRUE(b.load(shopSearch("999", "1000000127", 0, 1)));
    // The result is "0" and not empty, so the script returns a count for a wrong app id rather
    // than throwing.
    EXPECT_EQ(b.evaluateText(script("jd_page_count")), "0");
}

TEST(JdPageScripts, SearchPageScriptReadsTitlesIdsPricesReviewsAndShopIds)
{
    ScriptBrowser b;
    ASSERT_TRUE(b.load(url("jd_main", "/Search?keyword=%E7%AC%94%E8%AE%B0%E6%9C%AC&enc=utf-8")));
    const auto v = evaluateJson(b, "jd_search_page");
    // The expected rows are pages[0] of keywords[0], so the keyword loaded above must stay the
    // first JD keyword in the catalogue.
    const auto& page = sharedSandbox().catalogue().platform("jd")["keywords"][0]["pages"][0];
    ASSERT_EQ(v["item"].size(), page.size());
    for (size_t i = 0; i < page.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v["item"][i]["spid"], sandbox::text(page[i], "sku"));
        EXPECT_EQ(v["item"][i]["price"], sandbox::text(page[i], "price"));
        EXPECT_EQ(v["item"][i]["commit"], sandbox::text(page[i], "commit"));
        // On search results dpID carries the catalogue's shop_id for each product.
        EXPECT_EQ(v["item"][i]["dpID"], sandbox::text(page[i], "shop_id"));
    }
    // Titles are checked as literals, not against the catalogue, because the script changes line
    // breaks in them.
    EXPECT_EQ(v["item"][0]["title"], "轻薄笔记本电脑 14英寸");
    // Two line breaks in a title: only the first is removed.
    EXPECT_EQ(v["item"][1]["title"], "游戏本\n高刷新率");
}

TEST(JdPageScripts, NextPageScriptClicksToTheNextResultPageAndStopsAtTheLast)
{
    ScriptBrowser b;
    ASSERT_TRUE(b.load(url("jd_main", "/Search?keyword=%E7%AC%94%E8%AE%B0%E6%9C%AC&enc=utf-8")));
    b.evaluate(script("jd_next_page"));
    ASSERT_TRUE(b.waitForUrl("page=2"));
    const auto v = evaluateJson(b, "jd_search_page");
    ASSERT_EQ(v["item"].size(), 2u);
    // Page 2 of this keyword holds two products.
    EXPECT_EQ(v["item"][0]["spid"], "100056221478");
    // On the last page the control is disabled: the same page stays.
    b.evaluate(script("jd_next_page"));
    // A fixed pump gives a click time to navigate, since the expected outcome is that the address
    // stays the same.
    testing_support::pump(1000);
    EXPECT_TRUE(b.url().contains("page=2"));
}

TEST(JdPageScripts, LateReviewCountsReadEmptyFirstThenFilled)
{
    ScriptBrowser b;
    // This keyword's page fills in review counts only after its products are rendered.
    ASSERT_TRUE(b.load(url("jd_main", "/Search?keyword=%E8%80%B3%E6%9C%BA&enc=utf-8")));
    // Reading straight after the load shows that the script reports whatever is rendered at that
    // moment, without waiting for the counts.
    const auto early = evaluateJson(b, "jd_search_page");
    ASSERT_EQ(early["item"].size(), 2u);
    EXPECT_EQ(early["item"][0]["commit"], "");
    ASSERT_TRUE(b.waitFor("document.querySelector('.p-commit a').textContent != ''"));
    const auto late = evaluateJson(b, "jd_search_page");
    EXPECT_EQ(late["item"][0]["commit"], "50万+");
    EXPECT_EQ(late["item"][1]["commit"], "3000+");
}

}  // namespace
