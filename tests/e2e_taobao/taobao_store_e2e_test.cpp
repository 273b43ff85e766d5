// A Taobao shop run with the store on, in the real embedded browser against
// the sandbox: stopped once it has begun its second page, then continued.
// The continued run pages past the first page without reading it, and the
// table ends with every product of the shop once, in order.
#include <filesystem>

#include "desk/scraping/desk_store.h"
#include "desk/scraping/run_resume.h"
#include "tests/common/e2e_platform.h"

using namespace e2e;

TEST(TaobaoStoreE2e, StoppedShopRunIsContinuedFromThePageItReached)
{
    PlatformDesk& d = PlatformDesk::get();
    ASSERT_TRUE(d.ready()) << d.error();
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_e2e_tb_store_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    d.state().dataDir = dir.string();
    desk::open_desk_store(d.state());
    ASSERT_TRUE(d.state().store && d.state().store->active()) << d.state().store->problemText();
    d.platform().table->clear();

    const sandbox::Json& s = findEntry(d.box().catalogue().platform("taobao")["shops"], "host", "shop101");
    ASSERT_GE(s["pages"].size(), 3u);
    const std::string item = d.box().url("taobao_item", "/item.htm?id=726679175879");
    std::vector<Cells> expected;
    for (const auto& page : s["pages"])
        for (const auto& p : page)
            expected.push_back({std::to_string(expected.size() + 1), text(p, "title"),
                                d.box().url("taobao_item", "/item.htm?id=" + text(p, "id")), text(p, "price"),
                                text(p, "sales"), item});

    std::size_t logFrom = d.logSize();
    d.setField("编辑框_店铺ID_淘宝", item);
    d.start(1, "1500");
    ASSERT_TRUE(serveUntil([&] { return d.log(logFrom).size() >= 3 && d.log(logFrom)[2] == pageLine(2); }, 120000))
        << ::testing::PrintToString(d.log(logFrom));
    d.stop();
    d.state().store->flush();
    const auto last = desk::resumable_run(d.state(), desk::Platform::Taobao);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pageReached, 2);

    logFrom = d.logSize();
    desk::start_run(d.state(), desk::Platform::Taobao, desk::taobao_run_routines(d.state()), last->id);
    ASSERT_TRUE(d.waitRunEnd(180000)) << "the continued run did not finish";
    d.stop();
    const Lines log = d.log(logFrom);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), pageLine(2));  // page 1 passed over, not read again
    EXPECT_EQ(log.back(), "采集完成");
    EXPECT_EQ(d.rows(), expected);
    d.state().store->close();
    std::filesystem::remove_all(dir);
}

int main(int argc, char** argv) { return e2e::main(argc, argv, desk::Platform::Taobao); }
