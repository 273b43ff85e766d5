// The main window, offscreen: controls under their design names, navigation
// and container visibility, the start-up order, the login buttons as the user
// clicks them, and page-state changes from a worker reaching the widgets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/login_state.h"
#include "tests/common/scripted_module.h"
#include "desk/core/activity_log.h"
#include "desk/shell/chinese_buttons.h"
#include "desk/shell/main_window.h"
#include "desk/core/page_defaults.h"
#include "desk/shell/startup_sequence.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/text.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

// Converts the UTF-8 literals used for the Chinese object names and texts below.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Each test gets a fresh DeskState in its own temporary folder, with page defaults filled in, and
// a MainWindow built on it. startUp runs the window creation steps against a ScriptedModule, which
// records its calls and hands out ScriptedBrowsers.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::resetHosts();
        config::setHost(config::kind::time_source, "127.0.0.1:1");
        dir = fs::temp_directory_path() / ("desk-window-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        desk.runDir = dir.string();
        // Filled in before the window is built, whose fields are expected to show these values,
        // such as 5000 in 编辑框_延时.
        init_page_defaults(desk);
        window = std::make_unique<MainWindow>(desk);
    }
    void TearDown() override
    {
        // Pending log lines are delivered while the window still exists; only then is it destroyed
        // and the folder removed.
        flush_log();
        QCoreApplication::processEvents();
        window.reset();
        fs::remove_all(dir);
    }
    template <class T>
    T* find(const char* name)
    {
        // A missing control is reported by name, and null is still returned, so callers that go on
        // must check it.
        auto* w = window->findChild<T*>(q(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Returns false when a step stops the creation, as a failed release check does.
    bool startUp(StartupHooks hooks = {}) { return run_window_creation_steps(*window, module, handler, hooks); }
    // The result follows the order Pdd, Jd, Taobao, A1688: one flag each, true when that browser
    // container is not hidden.
    std::vector<bool> containersShown()
    {
        std::vector<bool> shown;
        for (Platform p : {Platform::Pdd, Platform::Jd, Platform::Taobao, Platform::A1688})
            shown.push_back(!window->container(p)->isHidden());
        return shown;
    }

    fs::path dir;
    DeskState desk;
    ScriptedModule module;
    // Declared after desk, so desk is built before the handler that takes it. window is declared
    // last, so it is destroyed before the handler, the module and desk.
    DeskNotificationHandler handler{desk};
    std::unique_ptr<MainWindow> window;
};

}  // namespace

TEST_F(Window, ControlsCarryTheirDesignNamesPlacesAndTexts)
{
    EXPECT_EQ(window->windowTitle(), "Tarnwick");
    EXPECT_EQ(window->size(), QSize(974, 684));
    struct Control {
        const char* name;
        const char* cls;
        QRect place;
        const char* text;  // nullptr: not checked
        bool enabled = true;
        bool hidden = false;
    };
    // Geometries are relative to each control's parent. enabled and hidden default to true and
    // false, so only exceptions such as the disabled stop buttons set them.
    const Control controls[] = {
        {"透明标签_公告", "QLabel", {16, 626, 672, 20}, "软件 客服 公告"},
        {"透明标签_客服", "QLabel", {722, 627, 239, 20}, "祝您爆单！"},
        {"选择夹_页面", "QTabWidget", {0, 0, 965, 624}, nullptr},
        {"分组框12", "QGroupBox", {4, 8, 956, 592}, nullptr},
        {"分组框2", "QGroupBox", {7, 23, 929, 49}, nullptr},
        {"单选框_淘宝_关键词", "QRadioButton", {18, 17, 147, 24}, "采集淘宝(关键词/整店)"},
        {"单选框_抖音_关键词", "QRadioButton", {718, 16, 135, 24}, "抖音采集（开发中）", false},
        {"按钮_进入采集", "QPushButton", {6, 82, 930, 40}, "进入采集"},
        {"图片框_AD2", "QLabel", {432, 349, 503, 235}, "", true, true},
        {"透明标签_Text5", "QLabel", {435, 232, 240, 32}, "", true, true},
        {"外形框_浏览器容器_拼多多", "QFrame", {2, 4, 350, 596}, nullptr},
        {"超级列表框_商品信息", "QTreeView", {360, 8, 600, 312}, nullptr},
        {"编辑框_延时", "QLineEdit", {54, 28, 538, 30}, "5000"},
        {"编辑框_店铺ID_拼多多", "QLineEdit", {60, 29, 532, 30}, "600102267"},
        {"按钮_登录或退出", "QPushButton", {360, 397, 90, 30}, "登录"},
        {"按钮_本地登录", "QPushButton", {461, 397, 90, 30}, "上次登录"},
        {"按钮_停止监听", "QPushButton", {663, 397, 90, 30}, "停止采集", false},
        {"编辑框_日志输出", "QPlainTextEdit", {360, 432, 600, 120}, nullptr},
        {"按钮_返回首页", "QPushButton", {360, 556, 600, 40}, "返回首页"},
        {"编辑框_店铺ID", "QLineEdit", {60, 29, 124, 30}, "1000086749"},
        {"组合框_搜索筛选_京东", "QComboBox", {193, 32, 168, 20}, nullptr},
        {"按钮_清空数据_清空", "QPushButton", {879, 405, 80, 30}, "清空数据"},
        {"按钮_返回首页1", "QPushButton", {592, 559, 368, 40}, "返回首页"},
        {"外形框_浏览器容器_淘宝", "QFrame", {0, 8, 958, 324}, nullptr},
        {"编辑框_延时_淘宝", "QLineEdit", {58, 29, 303, 30}, "10000"},
        {"编辑框_店铺ID_淘宝", "QLineEdit", {74, 29, 255, 30}, "https://item.taobao.com/item.htm?id=726679175879"},
        {"按钮_淘宝首页", "QPushButton", {781, 445, 179, 30}, "淘宝首页"},
        {"按钮_停止监听_淘宝", "QPushButton", {687, 410, 80, 30}, "停止采集", false},
        {"编辑框_延时_1688", "QLineEdit", {58, 29, 302, 30}, "3000"},
        {"编辑框_店铺ID_1688", "QLineEdit", {60, 29, 300, 30}, "shop1480697891346"},
        {"按钮_登录或退出_1688", "QPushButton", {592, 437, 368, 30}, "用户登录"},
        {"超级列表框_商品信息_1688", "QTreeView", {2, 336, 584, 264}, nullptr},
    };
    for (const auto& c : controls) {
        auto* w = find<QWidget>(c.name);
        if (!w)
            continue;
        EXPECT_TRUE(w->inherits(c.cls)) << c.name;
        EXPECT_EQ(w->geometry(), c.place) << c.name;
        EXPECT_EQ(w->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(w->isHidden(), c.hidden) << c.name;
        if (!c.text)
            continue;
        QString text;
        // Text is read only from buttons, labels and line edits. Any other class with an expected
        // text would compare as empty.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        EXPECT_EQ(text, q(c.text)) << c.name;
    }
    // The Taobao keyword radio is checked from the start, so the first Enter leads to page 3.
    EXPECT_TRUE(find<QRadioButton>("单选框_淘宝_关键词")->isChecked());

    auto* pages = find<QTabWidget>("选择夹_页面");
    const char* tabs[] = {"选择平台", "拼多多采集", "京东采集", "淘宝", "1688"};
    ASSERT_EQ(pages->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pages->tabText(i), q(tabs[i]));
    EXPECT_EQ(pages->currentIndex(), 0);
    for (const char* mode :
         {"选择夹_拼多多采集选择", "选择夹_京东采集选择", "选择夹_淘宝采集选择", "选择夹_1688采集选择"}) {
        auto* t = find<QTabWidget>(mode);
        ASSERT_EQ(t->count(), 2);
        EXPECT_EQ(t->tabText(0), q("关键词商品采集"));
        EXPECT_EQ(t->tabText(1), q("整店商品采集"));
    }
    // The combo offers five sorts. The test checks that item 1 carries its number in its item
    // data, not in its text.
    auto* sort = find<QComboBox>("组合框_搜索筛选_京东");
    ASSERT_EQ(sort->count(), 5);
    EXPECT_EQ(sort->itemText(1), q("店铺筛选-销量"));
    EXPECT_EQ(sort->itemData(1).toInt(), 5);
    EXPECT_EQ(sort->currentIndex(), 0);
}

TEST_F(Window, EnterShowsTheSelectedPageWithOnlyItsContainerAndBackReturns)
{
    ASSERT_TRUE(startUp());
    auto* enter = find<QPushButton>("按钮_进入采集");
    QTest::mouseClick(enter, Qt::LeftButton);
    // With the default radio, the Taobao page is shown and only its container is visible.
    EXPECT_EQ(window->pages()->currentIndex(), 3);
    EXPECT_EQ(containersShown(), (std::vector<bool>{false, false, true, false}));
    // Taobao, and on this first press JD too, are looked up.
    EXPECT_EQ(desk.of(desk::Platform::Taobao).browser(), module.browsers()[2]);
    EXPECT_EQ(desk.of(desk::Platform::Jd).browser(), module.browsers()[1]);

    struct Case {
        const char* radio;
        int page;
        std::vector<bool> shown;
        const char* back;
    };
    const Case cases[] = {
        {"单选框_拼多多_关键词", 1, {true, false, false, false}, "按钮_返回首页"},
        {"单选框_京东_关键词", 2, {false, true, false, false}, "按钮_返回首页1"},
        {"单选框_1688_关键词", 4, {false, false, false, true}, "按钮_返回首页_1688"},
        {"单选框_淘宝_关键词", 3, {false, false, true, false}, "按钮_返回首页_淘宝"},
    };
    // JD's browser is cleared here, so if the later presses looked JD up again it would be set
    // once more.
    desk.of(desk::Platform::Jd).setBrowser(nullptr, nullptr);
    for (const auto& c : cases) {
        find<QRadioButton>(c.radio)->setChecked(true);
        QTest::mouseClick(enter, Qt::LeftButton);
        EXPECT_EQ(window->pages()->currentIndex(), c.page) << c.radio;
        EXPECT_EQ(containersShown(), c.shown) << c.radio;
        QTest::mouseClick(find<QPushButton>(c.back), Qt::LeftButton);
        EXPECT_EQ(window->pages()->currentIndex(), 0) << c.back;
        // Going back leaves the containers as the last Enter left them.
        EXPECT_EQ(containersShown(), c.shown) << "back leaves the containers as they are";
    }
    EXPECT_EQ(desk.of(desk::Platform::Jd).browser(), nullptr);  // JD is looked up once only
    // The browsers are handed out in the order Pdd, Jd, Taobao, A1688, at indexes 0 to 3.
    EXPECT_EQ(desk.of(desk::Platform::Pdd).browser(), module.browsers()[0]);
    EXPECT_EQ(desk.of(desk::Platform::A1688).browser(), module.browsers()[3]);
}

// The hooks record the order of the steps. The module call count seen inside a hook shows whether
// any module call came before it.
TEST_F(Window, StartUpRunsItsStepsInOrderAndStopsAfterAFailedReleaseCheck)
{
    std::vector<std::string> order;
    StartupHooks hooks;
    hooks.attach_skin = [&](MainWindow&) { order.push_back("skin"); };
    hooks.release_check = [&](MainWindow&) {
        order.push_back("release_check:" + std::to_string(module.calls().size()));
        return false;
    };
    hooks.start_verification_alert = [&] { order.push_back("alert"); };
    EXPECT_FALSE(startUp(hooks));
    // A failed release check stops the start-up right after it: no alert, and not one module call.
    EXPECT_EQ(order, (std::vector<std::string>{"skin", "release_check:0"}));
    EXPECT_TRUE(module.calls().empty());

    order.clear();
    hooks.release_check = [&](MainWindow&) {
        order.push_back("release_check");
        return true;
    };
    // The alert sees 0 module calls, so it starts before the module is touched.
    hooks.start_verification_alert = [&] { order.push_back("alert:" + std::to_string(module.calls().size())); };
    EXPECT_TRUE(startUp(hooks));
    EXPECT_EQ(order, (std::vector<std::string>{"skin", "release_check", "alert:0"}));
    const auto calls = module.calls();
    // 16 calls in all: index 11 initialises the module, and indexes 12 to 15 create the four
    // browsers, Pdd first and A1688 last.
    ASSERT_EQ(calls.size(), 1u + 10u + 1u + 4u);
    EXPECT_EQ(calls[11], "ModuleInitialize");
    EXPECT_EQ(calls[12], "CreateBrowser https://mobile.yangkeduo.com/");
    EXPECT_EQ(calls[15], "CreateBrowser https://p4psearch.1688.com/");
    const auto pdd = module.browsers()[0]->creation();
    // The Pdd browser is created inside its container's native handle, at the size given here.
    EXPECT_EQ(pdd.parent, window->containerHandle(Platform::Pdd));
    EXPECT_EQ(std::make_pair(pdd.w, pdd.h), std::make_pair(430, 596));
    const auto jd = module.browsers()[1]->creation();
    EXPECT_EQ(std::make_pair(jd.w, jd.h), std::make_pair(958, 324));
}

TEST_F(Window, LoginButtonsAsClicked)
{
    ASSERT_TRUE(startUp());
    // fireCurrentBrowser is called on the Pdd browser before the login buttons are clicked.
    module.fireCurrentBrowser(module.browsers()[0]);
    auto* login = find<QPushButton>("按钮_登录或退出");
    // The first click logs in and the second logs out. The logout leaves an empty cookie file in
    // the test folder.
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(login->text(), q("退出登录"));
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(login->text(), q("登录"));
    EXPECT_TRUE(fs::exists(dir / "4183/cookie.txt"));
    EXPECT_EQ(fs::file_size(dir / "4183/cookie.txt"), 0u);

    fs::remove(dir / "4183/cookie.txt");
    // With the cookie file gone, the local login fails, and it first clears the login state, as
    // the two log lines show.
    QTest::mouseClick(find<QPushButton>("按钮_本地登录"), Qt::LeftButton);
    flush_log();
    auto* log = find<QPlainTextEdit>("编辑框_日志输出");
    // The log reaches the widget through the event loop, so QTRY_COMPARE retries until the text
    // matches or it times out.
    QTRY_COMPARE(log->toPlainText(),
                 q("0100年1月1日08时00分00秒 ->登录状态已清楚\n0100年1月1日08时00分00秒 ->本地登录失败\n"));
    EXPECT_EQ(module.browsers()[0]->frame()->loadedUrls().size(), 2u);  // login page, home; no third

    auto* l1688 = find<QPushButton>("按钮_登录或退出_1688");
    QTest::mouseClick(l1688, Qt::LeftButton);
    EXPECT_EQ(l1688->text(), q("退出登录"));
    // The 1688 button turns to 退出登录 on a single click. The Taobao button's text is still 用户登录
    // after its click.
    QTest::mouseClick(find<QPushButton>("按钮_登录或退出_淘宝"), Qt::LeftButton);
    EXPECT_EQ(find<QPushButton>("按钮_登录或退出_淘宝")->text(), q("用户登录"));
}

// The time source is a local server whose handler blocks until the test releases it. The click
// must return, and its log line must wait for the time, without blocking the window.
TEST_F(Window, ALoginButtonNeverWaitsForTheTimeSource)
{
    // A time source that does not answer until the test lets it.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    httplib::Server server;
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released; });
        res.set_header("Date", "Tue, 05 Mar 2024 06:07:09 GMT");
    });
    // httplib binds to a free port chosen by the system and returns it, and the server listens on
    // its own thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    config::setHost(config::kind::time_source, "127.0.0.1:" + std::to_string(port));

    auto* login = find<QPushButton>("按钮_登录或退出");
    QTest::mouseClick(login, Qt::LeftButton);
    QTest::mouseClick(login, Qt::LeftButton);  // the logout writes a log line
    EXPECT_EQ(login->text(), q("登录"));       // the click has returned with the time source silent
    auto* log = find<QPlainTextEdit>("编辑框_日志输出");
    QCoreApplication::processEvents();
    // The line waits for its time stamp, so nothing has reached the log yet.
    EXPECT_EQ(log->toPlainText(), "");
    {
        // The handler is released before server.stop(); otherwise stop would wait on a request
        // that never ends.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    flush_log();
    // The server's 06:07:09 GMT appears as 14时07分09秒, eight hours ahead.
    QTRY_COMPARE(log->toPlainText(), q("2024年3月5日14时07分09秒 ->登录状态已清楚\n"));
    server.stop();
    serving.join();
}

TEST_F(Window, StateFromAWorkerReachesTheWidgetsAndEditsReachTheState)
{
    // Page state is changed from a thread other than the GUI thread. The widgets change only
    // later, through the event loop, hence the QTRY checks.
    std::thread worker([this] {
        desk.of(desk::Platform::Pdd).page.setEnabled("按钮_停止监听", true);
        desk.of(desk::Platform::Pdd).page.setText("编辑框_延时", "777");
        desk.of(desk::Platform::Jd).page.setCurrentIndex("选择夹_京东采集选择", 1);
        log_line(desk.of(desk::Platform::Jd).page, support::toGbk("来自工作线程"));
    });
    worker.join();
    flush_log();
    QTRY_VERIFY(find<QPushButton>("按钮_停止监听")->isEnabled());
    QTRY_COMPARE(find<QLineEdit>("编辑框_延时")->text(), QString("777"));
    QTRY_COMPARE(find<QTabWidget>("选择夹_京东采集选择")->currentIndex(), 1);
    QTRY_VERIFY(find<QPlainTextEdit>("编辑框_日志输出_京东")->toPlainText().endsWith(q("来自工作线程\n")));

    // The other way round is immediate: an edit in a widget is in the page state as soon as the
    // call returns, with no event loop turn.
    auto* shop = find<QLineEdit>("编辑框_店铺ID_1688");
    shop->clear();
    QTest::keyClicks(shop, "shop42");
    EXPECT_EQ(desk.of(desk::Platform::A1688).page.text("编辑框_店铺ID_1688"), "shop42");
    find<QComboBox>("组合框_搜索筛选_京东")->setCurrentIndex(2);
    EXPECT_EQ(desk.of(desk::Platform::Jd).page.currentIndex("组合框_搜索筛选_京东"), 2);
    // The combo's text is stored in the page state GBK-encoded.
    EXPECT_EQ(desk.of(desk::Platform::Jd).page.text("组合框_搜索筛选_京东"), support::toGbk("店铺筛选-价格"));
    find<QTabWidget>("选择夹_淘宝采集选择")->setCurrentIndex(1);
    EXPECT_EQ(desk.of(desk::Platform::Taobao).page.currentIndex("选择夹_淘宝采集选择"), 1);
}

// A handler that waits for the browser serves the window's events while it
// waits (the module does so on the GUI thread); a second click of its button
// arriving then is dropped instead of running the handler inside itself.
TEST_F(Window, AButtonWhoseHandlerWaitsIsNotEnteredAgain)
{
    ASSERT_TRUE(startUp());
    const auto browsers = module.browsers();
    module.fireCurrentBrowser(browsers[0]);
    // The Taobao page is given browser 2 and its host window, so the Taobao buttons act on that
    // browser.
    desk.of(desk::Platform::Taobao).setBrowser(browsers[2], browsers[2]->GetHostWindow());
    // A saved cookie lets the local login succeed and restore cookies exactly once.
    ASSERT_TRUE(write_cookie_file(pdd_cookie_path(desk), "[{\"name\":\"sid\",\"value\":\"1\"}]"));
    int starts = 0;
    // The first start handler spins a nested event loop, in which the 1688 start button is clicked
    // again. If that click were not dropped, starts would reach 2.
    QObject::connect(window.get(), &MainWindow::startClicked, window.get(), [&](Platform) {
        if (++starts > 1)
            return;
        QEventLoop loop;  // a start waits for the browser and may ask a question
        QTimer::singleShot(0, &loop, [&] {
            QTest::mouseClick(find<QPushButton>("按钮_开始监听_1688"), Qt::LeftButton);
            loop.quit();
        });
        loop.exec();
    });

    struct Case {
        const char* button;
        std::shared_ptr<ScriptedBrowser> browser;  // waited for in its calls
        std::size_t loads;                         // after both clicks
        const char* line;                          // logged once, or nullptr
    };
    const Case cases[] = {
        {"按钮_本地登录", browsers[0], 1, "本地登录成功"},
        {"按钮_登录或退出", browsers[0], 2, nullptr},  // the restore above loaded one
        {"按钮_登录或退出_1688", browsers[0], 3, nullptr},
        {"按钮_登录或退出_淘宝", browsers[2], 1, nullptr},
        {"按钮_淘宝首页", browsers[2], 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = find<QPushButton>(c.button);
        bool clickedAgain = false;
        // The first call the handler makes waits, serving events; the user
        // clicks again meanwhile.
        c.browser->setCallHook([&](const std::string&) {
            if (clickedAgain)
                return;
            clickedAgain = true;
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                QTest::mouseClick(button, Qt::LeftButton);
                loop.quit();
            });
            loop.exec();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        // The hook is cleared so that later cases' calls on the same browser do not run it.
        c.browser->setCallHook(nullptr);
        EXPECT_TRUE(clickedAgain);
        // The load counts add up per browser: browser 0 reaches 1, 2 and then 3, and browser 2
        // reaches 1 and then 2. Each pair of clicks adds one load, so only one of the two clicks
        // ran its handler.
        EXPECT_EQ(c.browser->frame()->loadedUrls().size(), c.loads);
    }
    // The cookies were restored once, so the local login handler ran once despite two clicks.
    EXPECT_EQ(module.cookieStore()->restoredTexts().size(), 1u);
    EXPECT_EQ(find<QPushButton>("按钮_登录或退出")->text(), q("退出登录"));
    EXPECT_EQ(find<QPushButton>("按钮_登录或退出_1688")->text(), q("退出登录"));
    flush_log();
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QPlainTextEdit>("编辑框_日志输出")->toPlainText(), q("0100年1月1日08时00分00秒 ->本地登录成功\n"));

    QTest::mouseClick(find<QPushButton>("按钮_开始监听_1688"), Qt::LeftButton);
    // The click made outside any handler still counts as a start only when no start is running;
    // here starts stays 1 because the guard drops it.
    EXPECT_EQ(starts, 1);
    // Once the handler has returned, the button works again.
    QTest::mouseClick(find<QPushButton>("按钮_淘宝首页"), Qt::LeftButton);
    // A third load: with no handler running, the button's click goes through again.
    EXPECT_EQ(browsers[2]->frame()->loadedUrls().size(), 3u);
}

// The window goes while other threads keep changing its pages' state and
// logging to them: nothing reaches the destroyed window (run under
// AddressSanitizer to see a stray call).
TEST_F(Window, ClosingWhileWorkersLogReachesNothingDestroyed)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    // Thread 0 works on the Pdd page and thread 1 on the 1688 page. Every eighth step logs a line;
    // the other steps change a delay field.
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&, t] {
            for (long i = 0; !stop.load(); ++i) {
                PageState& page = desk.of(t == 0 ? Platform::Pdd : Platform::A1688).page;
                if (i % 8 == 0)
                    log_line(page, support::toGbk("采集中"));
                else
                    page.setText(t == 0 ? "编辑框_延时" : "编辑框_延时_1688", std::to_string(i));
                std::this_thread::sleep_for(std::chrono::microseconds(100));  // a busy run, not a flood
            }
        });
    // Twenty times, the window is destroyed and rebuilt while the workers keep going.
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::processEvents();
        window.reset();  // as the window closes
        window = std::make_unique<MainWindow>(desk);
    }
    // The workers are stopped and joined before the final window is checked.
    stop = true;
    for (auto& w : workers)
        w.join();
    flush_log();
    QCoreApplication::processEvents();
    // The last window's log still shows a line logged by a worker.
    EXPECT_TRUE(find<QPlainTextEdit>("编辑框_日志输出")->toPlainText().contains(q("采集中")));
}

// The standard buttons of the desk's boxes and forms speak Chinese; other
// texts Qt translates are left alone.
TEST(ChineseButtonsTest, StandardButtonsOfBoxesAndFormsAreChinese)
{
    desk::ChineseButtons buttons;
    // Installing the translator changes the texts of the standard buttons created after it.
    ASSERT_TRUE(QCoreApplication::installTranslator(&buttons));
    QMessageBox box(QMessageBox::Question, q("标题"), q("正文"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    const std::pair<QMessageBox::StandardButton, const char*> expected[] = {
        {QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}, {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}};
    for (const auto& [button, text] : expected) {
        ASSERT_NE(box.button(button), nullptr);
        EXPECT_EQ(box.button(button)->text(), q(text));
    }
    QDialogButtonBox form(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(form.button(QDialogButtonBox::Ok)->text(), q("确定"));
    EXPECT_EQ(form.button(QDialogButtonBox::Cancel)->text(), q("取消"));
    EXPECT_EQ(form.button(QDialogButtonBox::Save)->text(), q("保存"));
    // An empty result means no translation, so Qt keeps its own text for these contexts.
    EXPECT_TRUE(buttons.translate("QPlatformTheme", "Unknown button").isEmpty());
    EXPECT_TRUE(buttons.translate("QFileDialog", "OK").isEmpty());
    // Once the translator is removed, a new button gets Qt's own text again, as the last check
    // shows.
    QCoreApplication::removeTranslator(&buttons);
    QDialogButtonBox after(QDialogButtonBox::Ok);
    EXPECT_EQ(after.button(QDialogButtonBox::Ok)->text(), q("OK")) << "left as Qt has it once removed";
}

int main(int argc, char** argv)
{
    // Every test builds widgets, so the QApplication must exist before RUN_ALL_TESTS.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
