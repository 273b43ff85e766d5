// The team database as the window shows it: with none set the desk works as
// alone (no line, nothing queued); with one set that cannot be reached,
// every platform page says how many rows wait and why, without the password.
#include "desk/shell/team_status.h"

#include <QApplication>
#include <QLabel>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_rows.h"
#include "desk/shell/main_window.h"
#include "tests/common/store_desk_test.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

class TeamStatusTest : public test_support::StoreDeskTest {
protected:
    TeamStatusTest() : StoreDeskTest("team_status_test_") {}
    void SetUp() override
    {
        ::unsetenv("TARNWICK_TEAM_DB");
        ::unsetenv("PGPASSWORD");
        StoreDeskTest::SetUp();
        window = std::make_unique<MainWindow>(*desk);
    }
    void TearDown() override
    {
        window.reset();
        ::unsetenv("TARNWICK_TEAM_DB");
        StoreDeskTest::TearDown();
    }

    void shopRun()
    {
        const Platform p = platform_infos().front().platform;
        store_run_started(*desk, p, RunKind::Shop, "600102267");
        add_product_row(desk->of(p), {"a", "1", "10", "5", "s"});
        add_product_row(desk->of(p), {"b", "2", "20", "5", "s"});
        store_run_ended(*desk, p, RunEnd::Finished);
        desk->store->flush();
    }
    QList<QLabel*> lines() const { return window->findChildren<QLabel*>(QStringLiteral("标签_团队库状态")); }

    std::unique_ptr<MainWindow> window;
};

}  // namespace

TEST_F(TeamStatusTest, WithNoTeamDatabaseTheDeskWorksAsAlone)
{
    TeamLink link(*window, *desk, "");
    EXPECT_FALSE(link.pushing());
    EXPECT_TRUE(lines().isEmpty());
    shopRun();
    EXPECT_EQ(*desk->store->store()->outboxPending(), 0);
}

TEST_F(TeamStatusTest, EveryPageSaysHowManyRowsWaitWhileTheServerCannotBeReached)
{
    ::setenv("TARNWICK_TEAM_DB", "postgresql://desk:Pw-Secret-9@127.0.0.1:1/team", 1);  // nobody listens there
    TeamLink link(*window, *desk, "");
    ASSERT_TRUE(link.pushing());
    EXPECT_EQ(lines().size(), static_cast<qsizetype>(platform_infos().size()));
    shopRun();
    const long long waiting = *desk->store->store()->outboxPending();
    ASSERT_GT(waiting, 0);
    const QString expected = QStringLiteral("团队库未同步：%1条待上传（").arg(waiting);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!link.shown().startsWith(expected) && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(link.shown().startsWith(expected)) << link.shown().toStdString();
    EXPECT_FALSE(link.shown().contains(QStringLiteral("Pw-Secret"))) << link.shown().toStdString();
    for (QLabel* line : lines()) {
        EXPECT_FALSE(line->isHidden());
        EXPECT_EQ(line->text(), link.shown());
    }
}

TEST(TeamStatusText, SaysNothingWhileEverythingWent)
{
    EXPECT_TRUE(team_status_text({0, "", true}).isEmpty());
    EXPECT_TRUE(team_status_text({0, "server away", false}).isEmpty());
    EXPECT_TRUE(team_status_text({3, "", true}).isEmpty()) << "waiting for the next push, nothing failed";
    EXPECT_EQ(team_status_text({3, "server away", false}), QStringLiteral("团队库未同步：3条待上传（server away）"));
}

int main(int argc, char** argv)
{
    // Ends before the process does, as the window's graphics need.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
