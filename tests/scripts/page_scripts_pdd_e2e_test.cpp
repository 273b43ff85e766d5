// Pinduoduo page scripts in the real engine on the sandbox's mobile site.
#include "script_browser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testing_support::script;
using testing_support::ScriptBrowser;
using testing_support::sharedSandbox;

namespace {

std::string mobileHost() { return sharedSandbox().hostMap().at("pdd_mobile"); }

QString url(const char* kind, const std::string& path)
{
    return QString::fromStdString(sharedSandbox().url(kind, path));
}

nlohmann::json evaluateJson(ScriptBrowser& b, const QString& s)
{
    return nlohmann::json::parse(b.evaluateText(s).toStdString(), nullptr, false);
}

TEST(PddPageScripts, PageListReadsTheDeliveredProductsWithTheSalesTipRules)
{
    ScriptBrowser b(true);
    ASSERT_TRUE(b.load(url("pdd_mobile", "/search_result.html?search_key=%E6%89%8B%E6%9C%BA%E5%A3%B3")));
    const auto value = evaluateJson(b, script("pdd_page_list"));
    ASSERT_TRUE(value.is_object()) << b.evaluateText(script("pdd_page_list")).toStdString();

    struct Row {
        long long id;
        const char* name;
        const char* price;
        const char* sales;
        long long mall;
    };
    const Row expected[] = {
        {310001, "透明防摔手机壳 全包硅胶", "6.9", "100000", 640001},  // 已拼10万+件
        {310002, "磨砂液态硅胶手机壳", "12.8", "12000+", 640002},      // 已拼1.2万+件
        {310003, "卡通情侣手机壳 防指纹", "9.9", "356", 640001},       // 已拼356件
        {310004, "新款镜面手机壳", "15.5", "0", 640003},               // no 已拼
        {310005, "皮革商务手机壳", "29", "0", 640003},                 // no tip at all
    };
    ASSERT_EQ(value["item"].size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = value["item"][i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e["goods_id"].get<long long>(), expected[i].id);
        EXPECT_EQ(e["goods_name"], expected[i].name);
        EXPECT_EQ(e["price_info"], expected[i].price);
        EXPECT_EQ(e["sales"], expected[i].sales);
        EXPECT_EQ(e["mall_id"].get<long long>(), expected[i].mall);
    }
}

TEST(PddPageScripts, PageListThrowsOnAPageWithoutPageData)
{
    ScriptBrowser b(true);
    ASSERT_TRUE(b.load(url("pdd_mobile", "/")));
    EXPECT_EQ(b.evaluateText(script("pdd_page_list")), QString());
}

// Scrolls to the end until the page shows `count` products (each scroll may
// bring more than one page: Chromium animates the scroll).
bool scrollUntil(ScriptBrowser& b, int count)
{
    const QString condition = QString("document.querySelectorAll('.goods').length >= %1").arg(count);
    for (int i = 0; i < 10 && !b.waitFor(condition, 1000); ++i)
        b.keyCtrlEnd();
    return b.evaluate("document.querySelectorAll('.goods').length").toInt() == count;
}

TEST(PddPageScripts, SearchPageFetchesFurtherPagesWhenScrolledToTheEnd)
{
    ScriptBrowser b(true);
    ASSERT_TRUE(b.load(url("pdd_mobile", "/search_result.html?search_key=%E6%89%8B%E6%9C%BA%E5%A3%B3")));
    ASSERT_TRUE(b.waitFor("document.querySelectorAll('.goods').length == 5"));
    b.keyCtrlEnd();
    EXPECT_TRUE(b.waitFor("document.querySelectorAll('.goods').length > 5"));
    // Pages 2 and 3 hold 3 and 2 products; the last says has_more false, so
    // further scrolling fetches nothing.
    EXPECT_TRUE(scrollUntil(b, 10));
    EXPECT_TRUE(b.requested(mobileHost() + "/proxy/api/search?pdduid="));
    EXPECT_TRUE(b.waitFor("document.getElementById('status').textContent == '没有更多了'"));
    b.keyCtrlEnd();
    testing_support::pump(800);
    EXPECT_EQ(b.evaluate("document.querySelectorAll('.goods').length").toInt(), 10);
}

TEST(PddPageScripts, ShopTabClickLoadsTheGoodsAndScrollingPagesOnUntilHasMoreIsFalse)
{
    ScriptBrowser b(true);
    ASSERT_TRUE(b.load(url("pdd_mobile", "/mall_page.html?mall_id=641234567")));
    EXPECT_EQ(b.evaluate("document.querySelectorAll('.goods').length").toInt(), 0);
    // Scrolling before the tab is open fetches nothing.
    b.keyCtrlEnd();
    testing_support::pump(500);
    EXPECT_EQ(b.evaluate("sbPage").toInt(), 0);
    b.evaluate(script("pdd_shop_tab_click"));
    ASSERT_TRUE(b.waitFor("document.querySelectorAll('.goods').length >= 20"));
    EXPECT_TRUE(scrollUntil(b, 43));
    EXPECT_TRUE(b.requested(mobileHost() + "/proxy/api/api/turing/mall/query_cat_goods?pdduid="));
    EXPECT_TRUE(b.waitFor("document.getElementById('status').textContent == '没有更多了'"));
}

TEST(PddPageScripts, ArmedVerificationDivertsTheNextDataRequestToTheVerificationPage)
{
    ScriptBrowser b(true);
    ASSERT_TRUE(b.load(url("pdd_mobile", "/search_result.html?search_key=%E6%89%8B%E6%9C%BA%E5%A3%B3")));
    sharedSandbox().armVerification("pdd", 1);
    b.keyCtrlEnd();
    ASSERT_TRUE(b.waitForUrl("/psnl_verification.html?VerifyAuthToken=")) << b.url().toStdString();
    EXPECT_TRUE(b.requested(mobileHost() + "/psnl_verification.html?VerifyAuthToken="));
    // Passing the check returns to the result page.
    b.evaluate("document.getElementById('verify').click()");
    EXPECT_TRUE(b.waitForUrl("/search_result.html?search_key=")) << b.url().toStdString();
}

TEST(PddPageScripts, TheSpkiFlagAloneLetsTheEngineTrustTheSandbox)
{
    // The certificate-error handler is only a fallback: with the flag naming
    // the sandbox leaf, the engine raises no certificate error at all.
    ScriptBrowser b(true);
    ASSERT_TRUE(b.load(url("pdd_mobile", "/")));
    EXPECT_EQ(b.acceptedCertificateErrors(), 0);
    EXPECT_EQ(b.refusedCertificateErrors(), 0);
}

}  // namespace
