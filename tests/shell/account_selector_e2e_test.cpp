// A page's account from the window, with the real browser module against
// the sandbox: switching makes the page's browser again with the other
// account's profile (a login cookie of one account is not seen under the
// other) on the start page, and is kept for the next start; the account left
// keeps its browser aside, and switching back brings that one back; a switch is
// refused while the platform runs; removing an account deletes its profile
// and puts the page back on the default account.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "desk/app/account_switch.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/core/accounts.h"
#include "desk/core/activity_log.h"
#include "desk/core/page_defaults.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/account_selector.h"
#include "desk/shell/desk_wiring.h"
#include "desk/shell/main_window.h"
#include "desk/shell/startup_sequence.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/sandbox_main.h"

using namespace desk;

namespace {

sandbox::Sandbox* box = nullptr;
namespace fs = std::filesystem;

QString q(const char* s) { return QString::fromUtf8(s); }

bool loaded(const BrowserRef& b, const std::string& url)
{
    return currentUrl(b) == url && evaluateScript(b, "document.readyState") == "complete";
}

std::string cookies(const BrowserRef& b) { return evaluateScript(b, "document.cookie"); }

}  // namespace

TEST(AccountSelectorE2e, SwitchingReloadsWithTheOtherProfileAndIsRefusedWhileRunning)
{
    QTemporaryDir runDir;
    DeskState desk;
    desk.runDir = runDir.path().toStdString();
    desk.dataDir = desk.runDir;
    std::string second;
    {
        auto book = AccountBook::load(desk.dataDir);
        ASSERT_TRUE(book);
        second = book->add("1688", "二号")->folder;
        ASSERT_TRUE(book->save());
    }
    init_page_defaults(desk);
    install_product_tables(desk);
    ASSERT_TRUE(load_desk_accounts(desk));
    qt::QtBrowserModule module;
    DeskNotificationHandler handler(desk);
    MainWindow window(desk);
    DeskWiring wiring(window, desk, handler);
    AccountSelector selector(window, desk);
    ASSERT_TRUE(run_window_creation_steps(window, module, handler, wiring.startup_hooks()));
    window.show();

    auto* button = window.findChild<QTabWidget*>(q("选择夹_1688采集选择"))->cornerWidget(Qt::TopRightCorner);
    ASSERT_TRUE(button);
    EXPECT_EQ(static_cast<QToolButton*>(button)->text(), q("账号：默认 ▾"));

    window.findChild<QRadioButton*>(q("单选框_1688_关键词"))->setChecked(true);
    QTest::mouseClick(window.findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
    const std::string start = endpoints::a1688_search_home();
    BrowserRef first = desk.of(Platform::A1688).browser();
    ASSERT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(first, start); }, 30000));
    evaluateScript(first, "document.cookie = 'login=first; path=/; max-age=3600'");
    ASSERT_NE(cookies(first).find("login=first"), std::string::npos);

    // To the second account: a browser of its own profile, on the start page.
    ASSERT_TRUE(selector.switchTo(Platform::A1688, "二号"));
    BrowserRef other = desk.of(Platform::A1688).browser();
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded(other, start); }, 30000)) << currentUrl(other);
    EXPECT_EQ(cookies(other).find("login=first"), std::string::npos) << "the other account's login is not seen";
    EXPECT_EQ(static_cast<QWidget*>(other->GetHostWindow())->parentWidget(),
              static_cast<QWidget*>(window.container(Platform::A1688)));
    EXPECT_EQ(module.FirstChildWindow(window.container(Platform::A1688)), other->GetHostWindow())
        << "only the new browser is in the container";
    EXPECT_TRUE(fs::is_directory(account_profile_path(desk.runDir, "1688", second)));
    EXPECT_EQ(desk.of(Platform::A1688).account().name, "二号");
    EXPECT_EQ(AccountBook::load(desk.dataDir)->current("1688"), "二号") << "kept for the next start";
    EXPECT_EQ(static_cast<QToolButton*>(button)->text(), q("账号：二号 ▾"));
    evaluateScript(other, "document.cookie = 'login=second; path=/; max-age=3600'");

    // The first account's browser waits aside, out of sight, on about:blank.
    const auto aside = static_cast<QWidget*>(first->GetHostWindow());
    ASSERT_TRUE(aside);
    EXPECT_EQ(desk.of(Platform::A1688).aside.browser, first);
    EXPECT_FALSE(aside->isVisible());
    EXPECT_NE(aside->parentWidget(), static_cast<QWidget*>(window.container(Platform::A1688)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return currentUrl(first) == "about:blank"; }, 10000)) << currentUrl(first);

    // Back: the browser set aside comes back with the first account's login;
    // the second's is not seen, and the second's browser goes aside instead.
    ASSERT_TRUE(selector.switchTo(Platform::A1688, kDefaultAccountName));
    BrowserRef back = desk.of(Platform::A1688).browser();
    EXPECT_EQ(back, first) << "the browser set aside is used again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(back, start); }, 30000));
    EXPECT_NE(cookies(back).find("login=first"), std::string::npos) << cookies(back);
    EXPECT_EQ(cookies(back).find("login=second"), std::string::npos) << cookies(back);
    EXPECT_EQ(module.FirstChildWindow(window.container(Platform::A1688)), back->GetHostWindow());
    EXPECT_TRUE(static_cast<QWidget*>(back->GetHostWindow())->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return desk.currentBrowser() == back; }, 5000))
        << "the browser brought back is the current one again";
    EXPECT_EQ(desk.of(Platform::A1688).aside.browser, other);

    // While a run goes, the page keeps its account and says why.
    PageState& page = desk.of(Platform::A1688).page;
    page.setText("编辑框_延时_1688", "1000");
    page.setCurrentIndex("选择夹_1688采集选择", 1);
    auto* startButton = window.findChild<QPushButton*>(q("按钮_开始监听_1688"));
    auto* stopButton = window.findChild<QPushButton*>(q("按钮_停止监听_1688"));
    QTest::mouseClick(startButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopButton->isEnabled(); }, 5000));
    const auto refused = selector.switchTo(Platform::A1688, "二号");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("采集进行中"), std::string::npos) << refused.error();
    EXPECT_EQ(desk.of(Platform::A1688).browser(), back);
    EXPECT_EQ(desk.of(Platform::A1688).account().name, kDefaultAccountName);
    flush_log();
    EXPECT_NE(page.logText().find(support::toGbk("采集进行中，不能切换账号")), std::string::npos);
    QTest::mouseClick(stopButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return startButton->isEnabled(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform_run_going(desk, Platform::A1688); }, 10000));

    // Removed while in use: the page goes back to the default account first,
    // then the account's profile goes.
    ASSERT_TRUE(selector.switchTo(Platform::A1688, "二号"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(desk.of(Platform::A1688).browser(), start); }, 30000));
    ASSERT_TRUE(selector.remove(Platform::A1688, "二号"));
    EXPECT_EQ(desk.of(Platform::A1688).account().name, kDefaultAccountName);
    EXPECT_FALSE(desk.of(Platform::A1688).aside.browser) << "a removed account keeps no browser aside";
    EXPECT_FALSE(other->GetHostWindow()) << "its browser is closed";
    EXPECT_FALSE(fs::exists(account_folder_path(desk.runDir, second)));
    EXPECT_FALSE(AccountBook::load(desk.dataDir)->find("1688", "二号"));
    BrowserRef last = desk.of(Platform::A1688).browser();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded(last, start); }, 30000));
    EXPECT_NE(cookies(last).find("login=first"), std::string::npos);
}

int main(int argc, char** argv) { return test_support::runDeskTestsWithSandbox(argc, argv, box); }
