// A run whose browser came to the platform's login page ends as needing a
// login (recorded so, flags and buttons as after a stop); a run elsewhere,
// or a login page with no run going, is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/login_page.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "tests/common/scripted_module.h"
#include "tests/common/temp_dir_test.h"

using namespace desk;
using namespace std::chrono_literals;

namespace {

class LoginPageTest : public test_support::TempDirTest {
protected:
    LoginPageTest() : TempDirTest("login_page_test_") {}

    void SetUp() override
    {
        TempDirTest::SetUp();
        config::resetHosts();
        config::setHost(config::kind::time_source, "127.0.0.1:9");  // log stamps stay on loopback
        desk.dataDir = dir.string();
        install_product_tables(desk);
        jd = std::make_shared<ScriptedBrowser>(ScriptedCreation{"", nullptr, 0, 0, 0, 0, "", 0, "jd", 0});
        desk.of(Platform::Jd).setBrowser(jd, jd->GetHostWindow());
    }
    void TearDown() override
    {
        for (auto& state : desk.platforms)
            if (state.worker) {
                state.worker->stop();
                state.worker->waitFinished(10s);
            }
        if (desk.store)
            desk.store->close();
        flush_log();
        config::resetHosts();
        TempDirTest::TearDown();
    }

    void startRun()
    {
        PageState& page = desk.of(Platform::Jd).page;
        page.setCurrentIndex(run_control_names(Platform::Jd).modeTab, 1);
        page.setText(run_control_names(Platform::Jd).shopField, "1000086749");
        auto wait = [] { pause_pumping(1, TimeUnit::Hours); };
        start_run(desk, Platform::Jd, {wait, wait, {}});
    }
    RunEnd lastEnd()
    {
        desk.store->flush();
        const auto runs = desk.store->store()->runs(store_platform(Platform::Jd));
        return !runs || runs->empty() ? RunEnd::Running : runs->front().end;  // the latest first
    }

    DeskState desk;
    std::shared_ptr<ScriptedBrowser> jd;
};

TEST_F(LoginPageTest, ARunOnTheLoginPageEndsAsNeedingALogin)
{
    const std::string login = "https://" + config::host("jd_login") + "/new/login.aspx?ReturnUrl=x";
    // No run going: nothing to end.
    jd->frame()->setURL(login);
    EXPECT_FALSE(end_run_on_login_page(desk, Platform::Jd));

    // A run on a shop page goes on.
    jd->frame()->setURL("https://" + config::host("jd_shop") + "/index-1000086749.html?from=pc");
    startRun();
    const auto worker = desk.of(Platform::Jd).worker;
    ASSERT_TRUE(worker);
    EXPECT_FALSE(end_run_on_login_page(desk, Platform::Jd));
    EXPECT_FALSE(worker->stopRequested());
    EXPECT_EQ(lastEnd(), RunEnd::Running);

    // The login page ends it, once.
    jd->frame()->setURL(login);
    EXPECT_TRUE(end_run_on_login_page(desk, Platform::Jd));
    EXPECT_TRUE(worker->waitFinished(10s));
    EXPECT_EQ(lastEnd(), RunEnd::Login);
    EXPECT_TRUE(desk.of(Platform::Jd).page.isEnabled(run_control_names(Platform::Jd).startButton));
    EXPECT_FALSE(end_run_on_login_page(desk, Platform::Jd));
}

}  // namespace
