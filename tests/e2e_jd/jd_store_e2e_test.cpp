// A JD shop run with the store on, in the real embedded browser against the
// sandbox: stopped once it has begun its second page, then continued. The
// continued run starts on the second page, and the table ends with every
// product of the shop once, numbered in order, as one whole run gives it.
#include "tests/common/e2e_desk.h"

#include <filesystem>
#include <set>

#include "desk/scraping/desk_store.h"
#include "desk/platforms/jd/jd_scraper.h"
#include "desk/scraping/run_control.h"
#include "desk/scraping/run_resume.h"

using desk::Platform;
using sandbox::Json;

TEST(JdStoreEndToEnd, StoppedShopRunIsContinuedFromThePageItReached)
{
    e2e::Desk* d = e2e::Desk::get();
    ASSERT_TRUE(d);
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_e2e_store_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    d->state.dataDir = dir.string();
    desk::open_desk_store(d->state);
    ASSERT_TRUE(d->state.store && d->state.store->active()) << d->state.store->problemText();

    const std::string shopId = "1000086749";
    const Json& shop = e2e::findEntry(d->box.catalogue().platform("jd")["shops"], "shop_id", shopId);
    const std::size_t products = shop["products"].size();
    const std::size_t pages = products / 60 + 1;
    ASSERT_GE(pages, 2u);
    auto& page = d->state.of(desk::Platform::Jd).page;
    d->reset(Platform::Jd);
    page.setText("编辑框_延时_京东", "1000");
    page.setText("编辑框_店铺ID", shopId);
    page.setCurrentIndex("选择夹_京东采集选择", 1);
    const std::string secondPage = "整站商品页数：" + std::to_string(pages) + " 正在采集第2页";

    ASSERT_TRUE(d->browser(Platform::Jd));
    desk::start_run(d->state, Platform::Jd, desk::jd_run_routines(d->state));
    ASSERT_TRUE(e2e::serveUntil([&] { return d->count(Platform::Jd, secondPage) == 1; }, 120000))
        << ::testing::PrintToString(d->messages(Platform::Jd));
    d->stopRun(Platform::Jd);
    d->state.store->flush();
    const auto last = desk::resumable_run(d->state, Platform::Jd);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pageReached, 2);
    EXPECT_EQ(last->end, desk::RunEnd::Stopped);
    const std::size_t before = d->state.of(desk::Platform::Jd).table->rowCount();
    EXPECT_EQ(before, 60u);  // the first page, whole

    const std::size_t linesBefore = d->messages(Platform::Jd).size();
    desk::start_run(d->state, Platform::Jd, desk::jd_run_routines(d->state), last->id);
    auto worker = d->state.of(desk::Platform::Jd).worker;
    EXPECT_TRUE(e2e::serveUntil([&] { return worker->finished(); }, 240000));
    d->stopRun(Platform::Jd);
    d->state.store->flush();
    auto lines = d->messages(Platform::Jd);
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(linesBefore));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], secondPage);  // straight after the app id line
    EXPECT_EQ(d->count(Platform::Jd, "采集所有商品完成！"), 1u);

    const auto rows = d->rows(Platform::Jd);
    std::set<std::string> links;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        links.insert(rows[i][2]);
    }
    EXPECT_EQ(links.size(), rows.size());
    EXPECT_EQ(rows.size(), products);
    const auto runs = d->state.store->store()->runs(desk::store_platform(Platform::Jd), shopId).value();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].resumedFrom, last->id);
    EXPECT_EQ(runs[0].end, desk::RunEnd::Finished);
    d->state.store->close();
    std::filesystem::remove_all(dir);
}
