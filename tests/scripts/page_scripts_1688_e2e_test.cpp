// 1688 click scripts in the real engine on the sandbox's 1688 site: the
// result page and the shop offer list fetch their data at the captured
// addresses, page on when clicked, and the shop list can be diverted to the
// verification page.
#include "script_browser.h"

#include <gtest/gtest.h>

using testing_support::script;
using testing_support::ScriptBrowser;
using testing_support::sharedSandbox;

namespace {

// Uses map::at, so a host kind the sandbox does not know throws std::out_of_range and fails the
// test instead of yielding an address with an empty host.
std::string host(const char* kind) { return sharedSandbox().hostMap().at(kind); }

QString shopList(const std::string& shop)
{
    return QString::fromStdString("https://" + shop + "." + host("1688_shop_domain") + "/page/offerlist.htm");
}

// Counts the offer elements rendered on the page. The tests compare this count with the page sizes
// the sandbox serves.
int offers(ScriptBrowser& b) { return b.evaluate("document.querySelectorAll('.offer').length").toInt(); }

// Three steps are checked: the first load fetches page 1 of the premium offer list, the next-page
// script fetches page 2 and moves the address to beginpage=2, and reloading that address fetches
// page 2 again rather than page 1.
TEST(Page1688Scripts, ResultPageFetchesPremiumOffersAndPagesOnByTheNextControl)
{
    const std::string premium = "https://" + host("1688_search_data") + "/data/ajax/get_premium_offer_list.json";
    ScriptBrowser b;
    ASSERT_TRUE(b.load(
        QString::fromStdString(sharedSandbox().url("1688_search", "/page.html?keywords=%E4%BF%9D%E6%B8%A9%E6%9D%AF"))));
    // The request check waits until the three offers are shown, so the data fetch behind them has
    // already been made.
    ASSERT_TRUE(b.waitFor("document.querySelectorAll('.offer').length == 3"));
    EXPECT_TRUE(b.requested(premium + "?beginpage=1"));

    // Clearing the recorded requests here means the beginpage=2 check below can only match a
    // request made after the click.
    b.clearRequests();
    b.evaluate(script("1688_next_page"));
    ASSERT_TRUE(b.waitFor("document.getElementById('current').textContent == '2/2'"));
    // Page 1 holds three offers and page 2 holds two, and the counter reads 2/2 on the last page.
    EXPECT_EQ(offers(b), 2);
    EXPECT_TRUE(b.requested(premium + "?beginpage=2"));
    EXPECT_TRUE(b.url().contains("beginpage=2"));
    // A reload (the run's reload_page) fetches the current page again.
    b.clearRequests();
    ASSERT_TRUE(b.load(b.url()));
    ASSERT_TRUE(b.waitFor("document.querySelectorAll('.offer').length == 2"));
    EXPECT_TRUE(b.requested(premium + "?beginpage=2"));
}

TEST(Page1688Scripts, ShopNextPageClicksThroughTheShopDataPages)
{
    const std::string shopData = "https://" + host("1688_h5") + "/h5/mtop.1688.shop.data.get/1.0/?jsv=";
    ScriptBrowser b;
    ASSERT_TRUE(b.load(shopList("shop1480697891346")));
    // The counter 1/3 means three shop pages, holding 20, 20 and 2 offers as the checks below
    // trace.
    ASSERT_TRUE(b.waitFor("document.getElementById('current').textContent == '1/3'"));
    EXPECT_EQ(offers(b), 20);
    // The first page's offers come from the h5 shop data address, not from the page itself.
    EXPECT_TRUE(b.requested(shopData));
    b.evaluate(script("1688_shop_next_page"));
    ASSERT_TRUE(b.waitFor("document.getElementById('current').textContent == '2/3'"));
    EXPECT_EQ(offers(b), 20);
    b.evaluate(script("1688_shop_next_page"));
    ASSERT_TRUE(b.waitFor("document.getElementById('current').textContent == '3/3'"));
    EXPECT_EQ(offers(b), 2);
    // Past the last page the click changes nothing.
    b.clearRequests();
    b.evaluate(script("1688_shop_next_page"));
    // A fixed pump is used because the expected outcome is that nothing changes, so there is no
    // condition to wait for.
    testing_support::pump(500);
    EXPECT_EQ(b.evaluate("document.getElementById('current').textContent").toString(), "3/3");
    // Requests were cleared just before the click, so any shop data fetch seen here would come
    // from the click past the last page.
    EXPECT_FALSE(b.requested(shopData));
}

TEST(Page1688Scripts, ArmedVerificationDivertsTheShopListToTheVerificationAddress)
{
    // The verification address is on the main 1688 domain, not the shop subdomain, and keeps the
    // offerlist.htm path before the report part. Only this fragment is searched for in the final
    // address.
    const std::string v2 = "." + host("1688_main_domain") + "/page/offerlist.htm/_____tmd_____/report?x5secdata=";
    // Arming happens before the load, so this very load is the one that gets diverted.
    sharedSandbox().armVerification("1688", 1);
    ScriptBrowser b;
    ASSERT_TRUE(b.load(shopList("shopcupfactory")));
    EXPECT_TRUE(b.url().toStdString().find(v2) != std::string::npos) << b.url().toStdString();
    EXPECT_TRUE(b.requested(v2));
    // Clicking the page's verify element passes the check. The browser then returns to the offer
    // list, and the shop's two offers show.
    b.evaluate("document.getElementById('verify').click()");
    ASSERT_TRUE(b.waitForUrl("/page/offerlist.htm"));
    ASSERT_TRUE(b.waitFor("document.querySelectorAll('.offer').length == 2"));
}

}  // namespace
