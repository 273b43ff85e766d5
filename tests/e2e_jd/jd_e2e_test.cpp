// JD keyword and shop runs in the real embedded browser against the sandbox:
// the rows the table ends with are the sandbox catalogue's products (titles
// with their first line break removed, links, prices, review counts, shop
// ids, running numbers), with the tally and progress lines; a last result
// page read again counts as duplicates; review counts that appear late are
// waited for; the shop pages come in the chosen sort order, and a shop of 60
// products reads an empty second page.
#include "tests/common/e2e_desk.h"

#include <algorithm>
#include <set>

#include "desk/platforms/jd/jd_scraper.h"
#include "desk/scraping/run_control.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"

using desk::Platform;
using sandbox::Json;

namespace {

constexpr const char* kDelayField = "编辑框_延时_京东";
constexpr const char* kShopField = "编辑框_店铺ID";
constexpr const char* kModeTab = "选择夹_京东采集选择";

std::string withoutFirstLineBreak(std::string s)
{
    const auto at = s.find('\n');
    if (at != std::string::npos)
        s.erase(at, 1);
    return s;
}

struct Expected {
    std::vector<desk::ProductRow> rows;
    std::vector<std::string> lines;
    std::set<std::string> seen;

    void page(const std::vector<Json>& products, const std::string& shopId /* empty: each product's own */)
    {
        std::size_t dups = 0;
        for (const auto& p : products) {
            const std::string link = desk::product_link(Platform::Jd, e2e::text(p, "sku"));
            if (!seen.insert(link).second) {
                ++dups;
                continue;
            }
            rows.push_back({std::to_string(rows.size() + 1), withoutFirstLineBreak(e2e::text(p, "title")), link,
                            e2e::text(p, "price"), e2e::text(p, "commit"),
                            shopId.empty() ? e2e::text(p, "shop_id") : shopId});
        }
        lines.push_back(e2e::tally(products.size(), dups));
    }
};

// Runs a keyword run on the search result page of the keyword until `lines`
// log lines are there, then stops it.
void keywordRun(e2e::Desk& d, const std::string& keyword, std::size_t lines)
{
    auto& page = d.state.of(desk::Platform::Jd).page;
    page.setText(kDelayField, "1000");
    page.setCurrentIndex(kModeTab, 0);
    ASSERT_TRUE(d.open(Platform::Jd,
                       d.box.url("jd_main", "/Search?keyword=" + support::percentEncode(keyword) + "&enc=utf-8")));
    desk::start_run(d.state, Platform::Jd, desk::jd_run_routines(d.state));
    const bool reached = e2e::serveUntil([&] { return d.messages(Platform::Jd).size() >= lines; }, 90000);
    d.stopRun(Platform::Jd);
    EXPECT_TRUE(reached);
}

}  // namespace

TEST(JdEndToEnd, KeywordRunPagesOnByClickingAndReadsTheLastPageAgainAsDuplicates)
{
    e2e::Desk* d = e2e::Desk::get();
    ASSERT_TRUE(d);
    const Json& entry = e2e::findEntry(d->box.catalogue().platform("jd")["keywords"], "keyword", "笔记本");
    ASSERT_TRUE(entry.contains("pages"));
    Expected e;
    for (const auto& p : entry["pages"])
        e.page(std::vector<Json>(p.begin(), p.end()), {});
    // The last page has no next page: the click brings nothing and the same page is read again.
    const Json& last = entry["pages"][entry["pages"].size() - 1];
    e.page(std::vector<Json>(last.begin(), last.end()), {});

    d->reset(Platform::Jd);
    keywordRun(*d, "笔记本", e.lines.size());
    EXPECT_EQ(d->rows(Platform::Jd), e.rows);
    const auto lines = d->messages(Platform::Jd);
    ASSERT_GE(lines.size(), e.lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(e.lines.size())), e.lines);
    // Stopped: nothing more happens for that run.
    e2e::serveFor(2500);
    EXPECT_EQ(d->rows(Platform::Jd).size(), e.rows.size());
    EXPECT_EQ(d->messages(Platform::Jd).size(), lines.size());
    EXPECT_EQ(d->exportedCsv(Platform::Jd), e2e::Desk::expectedCsv("评价", e.rows));
}

TEST(JdEndToEnd, KeywordRunWaitsForReviewCountsThatAppearLate)
{
    e2e::Desk* d = e2e::Desk::get();
    ASSERT_TRUE(d);
    const Json& entry = e2e::findEntry(d->box.catalogue().platform("jd")["keywords"], "keyword", "耳机");
    ASSERT_TRUE(entry.contains("pages"));
    ASSERT_GT(entry.value("commit_delay_ms", 0), 0);
    Expected e;
    e.page(std::vector<Json>(entry["pages"][0].begin(), entry["pages"][0].end()), {});

    d->reset(Platform::Jd);
    keywordRun(*d, "耳机", 1);
    const auto rows = d->rows(Platform::Jd);
    ASSERT_GE(rows.size(), e.rows.size());
    EXPECT_EQ(std::vector<desk::ProductRow>(rows.begin(), rows.begin() + static_cast<long>(e.rows.size())), e.rows);
    EXPECT_EQ(d->messages(Platform::Jd).front(), e.lines.front());
}

TEST(JdEndToEnd, ShopRunReadsEveryShopPageInSalesOrder)
{
    e2e::Desk* d = e2e::Desk::get();
    ASSERT_TRUE(d);
    const std::string shopId = "1000086749";
    const Json& shop = e2e::findEntry(d->box.catalogue().platform("jd")["shops"], "shop_id", shopId);
    ASSERT_TRUE(shop.contains("products"));
    // "店铺筛选-销量": the sandbox orders by review count, highest first.
    std::vector<Json> products(shop["products"].begin(), shop["products"].end());
    std::stable_sort(products.begin(), products.end(), [](const Json& a, const Json& b) {
        return std::atof(e2e::text(a, "commit").c_str()) > std::atof(e2e::text(b, "commit").c_str());
    });
    ASSERT_EQ(products.size() % 60, 0u);  // an exact multiple: one more, empty, page is read
    const std::size_t pages = products.size() / 60 + 1;
    Expected e;
    e.lines.push_back("获取店铺appid成功：" + e2e::text(shop, "app_id"));
    for (std::size_t p = 0; p < pages; ++p) {
        e.lines.push_back("整站商品页数：" + std::to_string(pages) + " 正在采集第" + std::to_string(p + 1) + "页");
        const std::size_t from = std::min(products.size(), p * 60), to = std::min(products.size(), from + 60);
        e.page(std::vector<Json>(products.begin() + static_cast<long>(from), products.begin() + static_cast<long>(to)),
               shopId);
    }
    e.lines.push_back("采集所有商品完成！");

    auto& page = d->state.of(desk::Platform::Jd).page;
    d->reset(Platform::Jd);
    page.setText(kDelayField, "1500");
    page.setText(kShopField, shopId);
    page.setCurrentIndex(desk::kJdSortBox, 1);
    page.setCurrentIndex(kModeTab, 1);
    desk::start_run(d->state, Platform::Jd, desk::jd_run_routines(d->state));
    auto worker = d->state.of(desk::Platform::Jd).worker;
    EXPECT_TRUE(e2e::serveUntil([&] { return worker->finished(); }, 180000));
    d->stopRun(Platform::Jd);
    page.setCurrentIndex(desk::kJdSortBox, 0);
    EXPECT_EQ(d->rows(Platform::Jd), e.rows);
    EXPECT_EQ(d->messages(Platform::Jd), e.lines);
    EXPECT_EQ(d->exportedCsv(Platform::Jd), e2e::Desk::expectedCsv("评价", e.rows));
}
