// Pinduoduo keyword and shop runs in the real embedded browser against the
// sandbox: the rows the table ends with are the sandbox catalogue's products
// (titles, links, prices, sales, shop ids, running numbers), with the tally
// and progress lines, duplicates on repeated products, and a second shop run
// that reads the shop again.
#include "tests/common/e2e_desk.h"

#include "desk/platforms/pdd/pdd_scraper.h"
#include "desk/scraping/run_control.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"

using desk::Platform;
using sandbox::Json;

namespace {

constexpr const char* kDelayField = "编辑框_延时";
constexpr const char* kShopField = "编辑框_店铺ID_拼多多";
constexpr const char* kModeTab = "选择夹_拼多多采集选择";
constexpr const char* kTallyPrefix = "本次共抓取数据【";

e2e::Desk* pddDesk()
{
    return e2e::Desk::get([](desk::DeskState& state) {
        desk::CaptureReceivers r;
        r[desk::Platform::Pdd] = [&state](int kind, const std::string& body) {
            desk::pdd_read_data_response(state, kind, body);
        };
        return r;
    });
}

std::string replaceFirst(std::string s, const std::string& from, const std::string& to)
{
    const auto at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// The sales figure the page-list script makes of a salesTip.
std::string pageListSales(const Json& g)
{
    if (!g.contains("sales_tip"))
        return "0";
    std::string tip = e2e::text(g, "sales_tip");
    if (tip.find("已拼") == std::string::npos)
        return "0";
    const bool dot = tip.find('.') != std::string::npos;
    tip = replaceFirst(replaceFirst(replaceFirst(tip, "已拼", ""), ".", ""), "件", "");
    return dot ? replaceFirst(tip, "万", "000") : replaceFirst(replaceFirst(tip, "万", "0000"), "+", "");
}

struct Expected {
    std::vector<desk::ProductRow> rows;
    std::vector<std::string> tallies;
};

// Adds the pages in order as the table would: new links are appended and
// numbered, known ones counted as duplicates.
template <typename RecordOf>
Expected expectPages(const Json& pages, RecordOf recordOf, Expected e = {})
{
    std::set<std::string> seen;
    for (const auto& r : e.rows)
        seen.insert(r[2]);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::size_t dups = 0;
        for (const auto& g : pages[p]) {
            const desk::ProductRecord rec = recordOf(g, p);
            const std::string link = desk::product_link(Platform::Pdd, rec.productId);
            if (!seen.insert(link).second) {
                ++dups;
                continue;
            }
            e.rows.push_back({std::to_string(e.rows.size() + 1), rec.title, link, rec.price, rec.sales, rec.shopId});
        }
        e.tallies.push_back(e2e::tally(pages[p].size(), dups));
    }
    return e;
}

std::vector<std::string> tallies(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(kTallyPrefix, 0) == 0)
            out.push_back(l);
    return out;
}

// A keyword-run row as the catalogue gives it: the first page comes from the
// page list, the others from captured search responses.
desk::ProductRecord keywordRecord(const Json& g, std::size_t page)
{
    desk::ProductRecord r;
    r.title = e2e::text(g, "goods_name");
    r.productId = e2e::text(g, "goods_id");
    r.price = e2e::text(g, "price_info");
    r.sales = page == 0 ? pageListSales(g) : (e2e::text(g, "sales").empty() ? "0" : e2e::text(g, "sales"));
    r.shopId = e2e::text(g, "mall_id");
    return r;
}

// A keyword run from the page list to the last captured result page; with
// `outOfSight` the user leaves the Pinduoduo page once the run has begun.
void expectKeywordRunReadsEveryPage(bool outOfSight)
{
    e2e::Desk* d = pddDesk();
    ASSERT_TRUE(d);
    const std::string keyword = "手机壳";
    const Json& entry = e2e::findEntry(d->box.catalogue().platform("pdd")["keywords"], "keyword", keyword);
    ASSERT_TRUE(entry.contains("pages"));
    const Expected expected = expectPages(entry["pages"], keywordRecord);

    auto& page = d->state.of(desk::Platform::Pdd).page;
    d->reset(Platform::Pdd);
    page.setText(kDelayField, "1000");
    page.setCurrentIndex(kModeTab, 0);
    // Another address for the second run: the engine would take the same
    // one for a reload and bring back the old scroll position.
    ASSERT_TRUE(d->open(Platform::Pdd,
                        d->box.url("pdd_mobile", "/search_result.html?search_key=" + support::percentEncode(keyword) +
                                                     (outOfSight ? "&from=away" : ""))));

    desk::start_run(d->state, Platform::Pdd, desk::pdd_run_routines(d->state));
    auto* container = static_cast<QWidget*>(d->browser(Platform::Pdd)->GetHostWindow())->parentWidget();
    if (outOfSight) {
        // Once the page list is read: the later pages come only by scrolling.
        ASSERT_TRUE(e2e::serveUntil([&] { return !tallies(d->messages(Platform::Pdd)).empty(); }, 30000));
        container->hide();
    }
    const bool all =
        e2e::serveUntil([&] { return tallies(d->messages(Platform::Pdd)).size() >= expected.tallies.size(); }, 90000);
    // A few more scrolls bring nothing: the sandbox has no further page.
    e2e::serveFor(3000);
    d->stopRun(Platform::Pdd);
    container->show();
    EXPECT_TRUE(all);
    EXPECT_EQ(d->rows(Platform::Pdd), expected.rows);
    const auto lines = d->messages(Platform::Pdd);
    EXPECT_EQ(tallies(lines), expected.tallies);
    EXPECT_EQ(e2e::Desk::countIn(lines, "登录状态保存成功"), 1u);
    EXPECT_EQ(e2e::Desk::countIn(lines, "商品采集完成"), 0u);
    EXPECT_EQ(d->exportedCsv(Platform::Pdd), e2e::Desk::expectedCsv("销量", expected.rows));
}

}  // namespace

TEST(PddEndToEnd, KeywordRunReadsThePageListThenEveryCapturedResultPage) { expectKeywordRunReadsEveryPage(false); }

// The run scrolls for its next pages: a page out of sight must still scroll.
TEST(PddEndToEnd, KeywordRunGoesOnWhileTheUserLooksAtAnotherPage) { expectKeywordRunReadsEveryPage(true); }

TEST(PddEndToEnd, ShopRunReadsEveryGoodsPageAndEndsAndASecondRunReadsThemAgain)
{
    e2e::Desk* d = pddDesk();
    ASSERT_TRUE(d);
    const std::string shopId = "641234567";
    const Json& shop = e2e::findEntry(d->box.catalogue().platform("pdd")["shops"], "mall_id", shopId);
    ASSERT_TRUE(shop.contains("pages"));
    auto recordOf = [&](const Json& g, std::size_t) {
        desk::ProductRecord r;
        r.title = e2e::text(g, "goods_name");
        r.productId = e2e::text(g, "goods_id");
        r.price = e2e::text(g, "price_info");
        r.sales = e2e::text(g, "sales_tip").empty() ? "0" : e2e::text(g, "sales_tip");
        r.shopId = shopId;
        return r;
    };
    const Expected first = expectPages(shop["pages"], recordOf);
    const Expected second = expectPages(shop["pages"], recordOf, first);

    auto& page = d->state.of(desk::Platform::Pdd).page;
    d->reset(Platform::Pdd);
    page.setText(kDelayField, "1000");
    page.setText(kShopField, support::toGbk(shopId));
    page.setCurrentIndex(kModeTab, 1);
    d->state.setCurrent(d->browser(Platform::Pdd), nullptr);

    for (const Expected* e : {&first, &second}) {
        SCOPED_TRACE(e == &first ? "first run" : "second run");
        desk::start_run(d->state, Platform::Pdd, desk::pdd_run_routines(d->state));
        auto worker = d->state.of(desk::Platform::Pdd).worker;
        // The run ends by itself once the last goods page said has_more false.
        EXPECT_TRUE(e2e::serveUntil([&] { return worker->finished(); }, 120000));
        EXPECT_EQ(d->state.of(desk::Platform::Pdd).extension<desk::PddPageExtension>().hasMore(), "false");
        EXPECT_EQ(d->state.of(desk::Platform::Pdd).running.load(), 1);  // the page keeps its running look until stop
        d->stopRun(Platform::Pdd);
        EXPECT_EQ(d->rows(Platform::Pdd), e->rows);
        // The reader of the last page writes its lines after it has told the
        // run there is no more; the log may show them a moment later.
        const std::size_t done = e == &first ? 1u : 2u;
        e2e::serveUntil([&] { return e2e::Desk::countIn(d->messages(Platform::Pdd), "商品采集完成") >= done; }, 10000);
        const auto lines = d->messages(Platform::Pdd);
        EXPECT_EQ(tallies(lines), e->tallies);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(e2e::Desk::countIn(lines, "商品采集完成"), e == &first ? 1u : 2u);
    }
    EXPECT_EQ(d->exportedCsv(Platform::Pdd), e2e::Desk::expectedCsv("销量", first.rows));
    const auto url = desk::currentUrl(d->browser(Platform::Pdd));
    EXPECT_NE(url.find("/mall_page.html?mall_id=" + shopId), std::string::npos) << url;
}

TEST(PddEndToEnd, VerificationPageRaisesTheFlagUntilASearchResponseWithItemsIsRead)
{
    e2e::Desk* d = pddDesk();
    ASSERT_TRUE(d);
    const std::string keyword = "手机壳";
    const Json& entry = e2e::findEntry(d->box.catalogue().platform("pdd")["keywords"], "keyword", keyword);
    ASSERT_GE(entry["pages"].size(), 2u);
    Json firstTwo = Json::array({entry["pages"][0], entry["pages"][1]});
    const Expected expected = expectPages(firstTwo, keywordRecord);

    auto& page = d->state.of(desk::Platform::Pdd).page;
    d->reset(Platform::Pdd);
    page.setText(kDelayField, "1000");
    page.setCurrentIndex(kModeTab, 0);
    auto b = d->browser(Platform::Pdd);
    ASSERT_TRUE(d->open(Platform::Pdd,
                        d->box.url("pdd_mobile", "/search_result.html?search_key=" + support::percentEncode(keyword))));
    d->box.armVerification("pdd", 1);
    desk::start_run(d->state, Platform::Pdd, desk::pdd_run_routines(d->state));

    // The first scroll's data request is answered with a verification demand
    // and the page goes to the verification page.
    EXPECT_TRUE(e2e::serveUntil([&] { return d->state.verification_pending.load() == 1; }, 60000));
    EXPECT_TRUE(e2e::serveUntil(
        [&] {
            return desk::currentUrl(b).find("/psnl_verification.html") != std::string::npos &&
                   desk::evaluateScript(b, "document.readyState") == "complete";
        },
        20000));
    // The run keeps scrolling; nothing it reads clears the flag meanwhile.
    e2e::serveFor(2500);
    EXPECT_EQ(d->state.verification_pending.load(), 1);
    EXPECT_EQ(tallies(d->messages(Platform::Pdd)).size(), 1u);

    // The user verifies; back on the result page the next scroll fetches
    // page 2 again, and its items clear the flag.
    desk::evaluateScript(b, "document.getElementById('verify').click(); 1");
    const bool read = e2e::serveUntil([&] { return tallies(d->messages(Platform::Pdd)).size() >= 2; }, 60000);
    d->stopRun(Platform::Pdd);
    EXPECT_TRUE(read);
    EXPECT_EQ(d->state.verification_pending.load(), 0);
    auto rows = d->rows(Platform::Pdd);
    ASSERT_GE(rows.size(), expected.rows.size());
    rows.resize(expected.rows.size());
    EXPECT_EQ(rows, expected.rows);
    const auto lines = tallies(d->messages(Platform::Pdd));
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expected.tallies);
}
