// The whole desk against the sandbox: the window, the start-up steps with the
// real browser module, entering each platform page (its browser in its
// container, on its start page), the phone-emulated Pinduoduo browser as the
// current one on its page, and a Pinduoduo login saved to its cookie file.
// With TARNWICK_SHOT_DIR set, each page is also saved as a picture.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QScreen>
#include <QWindow>
#include <QTimer>
#include <QElapsedTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/login_state.h"
#include "desk/browser/qt/qt_browser.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "desk/scraping/verification_alert.h"
#include "desk/core/activity_log.h"
#include "desk/shell/desk_wiring.h"
#include "desk/shell/main_window.h"
#include "desk/core/page_defaults.h"
#include "desk/core/platform_info.h"
#include "desk/shell/startup_sequence.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/sandbox_main.h"

using namespace desk;

namespace {

sandbox::Sandbox* box = nullptr;

QString q(const char* s) { return QString::fromUtf8(s); }

void shot(QWidget& w, const QString& name)
{
    const QByteArray dir = qgetenv("TARNWICK_SHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(1500);  // let the page paint
    w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

bool loaded(const BrowserRef& b, const std::string& url)
{
    return currentUrl(b) == url && evaluateScript(b, "document.readyState") == "complete";
}

}  // namespace

TEST(DeskSandboxE2e, PagesBrowsersAndPddLogin)
{
    QTemporaryDir runDir;
    DeskState desk;
    desk.runDir = runDir.path().toStdString();
    init_page_defaults(desk);
    qt::QtBrowserModule module;
    DeskNotificationHandler handler(desk);
    MainWindow window(desk);
    ASSERT_TRUE(run_window_creation_steps(window, module, handler, {}));
    window.show();
    shot(window, "page0");
    // The phone page, emulated from the start, waits in the parking window
    // while its page has never been shown (left in the hidden container the
    // engine's compositor would tick for it all the time); it is still
    // found in its container.
    QWidget* pddContainer = window.container(Platform::Pdd);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* view = static_cast<QWidget*>(module.FirstChildWindow(pddContainer));
            return view && view->parentWidget() != pddContainer;
        },
        30000));
    // Out of sight means off the screen too, also once its page has rendered
    // (the engine then adds a child that makes Qt make the window again).
    // Shows under X; the offscreen platform never maps that window anyway.
    BrowserRef parkedPdd = desk.of(Platform::Pdd).browser();
    if (!parkedPdd)
        parkedPdd = module.BrowserFromWindow(module.FirstChildWindow(pddContainer));
    ASSERT_TRUE(parkedPdd);
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded(parkedPdd, endpoints::pdd_mobile_home()); }, 30000));
    QTest::qWait(200);
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w != window.windowHandle() && w->isVisible() && w->screen())
            EXPECT_FALSE(w->geometry().intersects(w->screen()->geometry()))
                << "a window on screen besides the desk's: " << w->title().toStdString();

    struct Entry {
        const char* radio;
        Platform platform;
        std::string start;
        const char* name;
    };
    const Entry entries[] = {
        {"单选框_淘宝_关键词", Platform::Taobao, endpoints::taobao_web_home(), "taobao"},
        {"单选框_拼多多_关键词", Platform::Pdd, endpoints::pdd_mobile_home(), "pdd"},
        {"单选框_京东_关键词", Platform::Jd, endpoints::jd_home(), "jd"},
        {"单选框_1688_关键词", Platform::A1688, endpoints::a1688_search_home(), "1688"},
    };
    auto* enter = window.findChild<QPushButton*>(q("按钮_进入采集"));
    for (const auto& e : entries) {
        window.findChild<QRadioButton*>(q(e.radio))->setChecked(true);
        QTest::mouseClick(enter, Qt::LeftButton);
        BrowserRef b = desk.of(e.platform).browser();
        ASSERT_TRUE(b) << e.name;
        auto* host = static_cast<QWidget*>(desk.of(e.platform).hostWindow());
        // A view waiting in the parking window comes home as the page shows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return host->parentWidget() == window.container(e.platform); }, 5000))
            << e.name;
        EXPECT_TRUE(host->isVisible()) << e.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded(b, e.start); }, 30000)) << e.name << " " << currentUrl(b);
        shot(window, QString("page-") + e.name);
    }
    // Out of sight, the JD view waits outside its container but is still found there.
    EXPECT_EQ(desk.of(desk::Platform::Jd).browser()->GetHostWindow(),
              module.FirstChildWindow(window.container(Platform::Jd)));

    // The Pinduoduo page: its phone browser is the current one.
    window.findChild<QRadioButton*>(q("单选框_拼多多_关键词"))->setChecked(true);
    QTest::mouseClick(enter, Qt::LeftButton);
    BrowserRef pdd = desk.of(desk::Platform::Pdd).browser();
    EXPECT_TRUE(QTest::qWaitFor([&] { return desk.currentBrowser() == pdd; }, 10000));
    EXPECT_NE(evaluateScript(pdd, "navigator.userAgent").find("XiaoMi/MiuiBrowser"), std::string::npos);
    EXPECT_EQ(evaluateScript(desk.of(desk::Platform::Jd).browser(), "navigator.userAgent").find("XiaoMi"),
              std::string::npos);

    // A login kept in the cookie file, written by a worker as at a run start.
    evaluateScript(pdd, "document.cookie = 'PDDAccessToken=tok42; path=/; max-age=3600'");
    std::atomic<bool> saved{false};
    std::thread worker([&] {
        save_pdd_login(desk);
        saved = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return saved.load(); }, 30000));
    worker.join();
    std::ifstream in(runDir.path().toStdString() + "/4183/cookie.txt", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(file.find("tok42"), std::string::npos) << file;
    EXPECT_EQ(file, desk.currentCookieStore()->GetCookieText(endpoints::pdd_mobile_home()).value_or(std::string()));

    auto* login = window.findChild<QPushButton*>(q("按钮_登录或退出"));
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return currentUrl(pdd) == endpoints::pdd_login_page(); }, 20000));
    QTest::mouseClick(window.findChild<QPushButton*>(q("按钮_本地登录")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded(pdd, endpoints::pdd_mobile_home()); }, 20000));
    flush_log();
    const std::string log = desk.of(desk::Platform::Pdd).page.logText();
    EXPECT_NE(log.find(support::toGbk("登录状态保存成功")), std::string::npos);
    EXPECT_NE(log.find(support::toGbk("本地登录成功")), std::string::npos);
    EXPECT_EQ(log.find(support::toGbk("0100年")), std::string::npos) << "stamped by the sandbox time source";
    shot(window, "page-pdd-after-login");
}

// The desk as Quillan wires it, its window shown once the creation steps
// have made the four browsers (their start pages loading).
struct WiredDesk {
    QTemporaryDir runDir;
    DeskState desk;
    std::unique_ptr<qt::QtBrowserModule> module;
    std::unique_ptr<DeskNotificationHandler> handler;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DeskWiring> wiring;

    testing::AssertionResult show()
    {
        desk.runDir = runDir.path().toStdString();
        init_page_defaults(desk);
        install_product_tables(desk);
        module = std::make_unique<qt::QtBrowserModule>();
        handler = std::make_unique<DeskNotificationHandler>(desk);
        window = std::make_unique<MainWindow>(desk);
        wiring = std::make_unique<DeskWiring>(*window, desk, *handler);
        if (!run_window_creation_steps(*window, *module, *handler, wiring->startup_hooks()))
            return testing::AssertionFailure() << "the window's creation steps failed";
        window->show();
        return testing::AssertionSuccess();
    }
};

// The same, on the 1688 page once its start page has loaded and its browser
// is driven, its whole-shop tab chosen.
struct Wired1688Desk : WiredDesk {
    testing::AssertionResult start(const char* delayMs)
    {
        if (auto shown = show(); !shown)
            return shown;
        window->findChild<QRadioButton*>(q("单选框_1688_关键词"))->setChecked(true);
        QTest::mouseClick(window->findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
        BrowserRef b = desk.of(desk::Platform::A1688).browser();
        if (!b)
            return testing::AssertionFailure() << "no 1688 browser";
        if (!QTest::qWaitFor([&] { return loaded(b, endpoints::a1688_search_home()); }, 30000))
            return testing::AssertionFailure() << "the 1688 start page did not load: " << currentUrl(b);
        // The channel comes up after the start pages; the runs here start on
        // a driven browser (a start before that waits, tested on its own).
        if (!QTest::qWaitFor([&] { return !qt::awaiting_session(b); }, 30000))
            return testing::AssertionFailure() << "the 1688 browser was not driven";
        // The whole-shop tab with the run delay given.
        PageState& page = desk.of(desk::Platform::A1688).page;
        page.setText("编辑框_延时_1688", delayMs);
        page.setCurrentIndex("选择夹_1688采集选择", 1);
        startButton = window->findChild<QPushButton*>(q("按钮_开始监听_1688"));
        stopButton = window->findChild<QPushButton*>(q("按钮_停止监听_1688"));
        return testing::AssertionSuccess();
    }

    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
};

// The desk as Quillan wires it: the 1688 start button on the whole-shop tab
// runs the shop run, its rows reach the list through the model, and stop
// ends it.
TEST(DeskSandboxE2e, WiredDesk1688ShopRunFillsTheList)
{
    Wired1688Desk wired;
    ASSERT_TRUE(wired.start("1000"));
    DeskState& desk = wired.desk;
    MainWindow& window = *wired.window;
    BrowserRef b = desk.of(desk::Platform::A1688).browser();
    PageState& page = desk.of(desk::Platform::A1688).page;
    QPushButton* start = wired.startButton;
    QPushButton* stop = wired.stopButton;
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !start->isEnabled() && stop->isEnabled(); }, 2000));

    // The user goes back to the platform choice while the run goes on: the
    // hidden browser is still driven, and every offer arrives.
    QWidget* browserView = static_cast<QWidget*>(b->GetHostWindow());
    QWidget* container = browserView->parentWidget();
    QTest::mouseClick(window.findChild<QPushButton*>(q("按钮_返回首页_1688")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !container->isVisible(); }, 2000));

    // The catalogue's default shop has 20 + 20 + 2 offers.
    QAbstractItemModel* model = window.productList(Platform::A1688)->model();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 42; }, 90000))
        << model->rowCount() << support::toUtf8(page.logText());
    QTest::mouseClick(window.findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return browserView->parentWidget() == container && browserView->isVisible(); }, 2000));
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "1");
    EXPECT_EQ(model->data(model->index(41, 0)).toString(), "42");
    EXPECT_EQ(model->data(model->index(0, 5)).toString(), "shop1480697891346");
    shot(window, "wired-1688-shop-run");

    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return start->isEnabled() && !stop->isEnabled(); }, 5000));
    EXPECT_EQ(desk.of(desk::Platform::A1688).running.load(), 0);
    // The last page's response, already being read, is read to its end.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            flush_log();
            return page.logText().find(support::toGbk("本次共抓取数据【2】重复数据【0】")) != std::string::npos;
        },
        5000));
}

// A run whose page comes to the platform's login page ends by itself, as
// needing a login; the desk looks for that only while runs go.
TEST(DeskSandboxE2e, ARunThatComesToTheLoginPageEnds)
{
    Wired1688Desk wired;
    ASSERT_TRUE(wired.start("5000"));
    DeskState& desk = wired.desk;
    BrowserRef b = desk.of(desk::Platform::A1688).browser();
    QPushButton* start = wired.startButton;
    QPushButton* stop = wired.stopButton;
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !start->isEnabled() && stop->isEnabled(); }, 10000)) << round;
        QTest::qWait(1500);
        loadUrl(b, endpoints::https(config::kind::a1688_login, "/member/signin.htm"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return start->isEnabled() && !stop->isEnabled(); }, 10000))
            << round << " " << currentUrl(b);
        EXPECT_TRUE(QTest::qWaitFor([&] { return desk.of(Platform::A1688).worker->finished(); }, 10000));
        // Once more after a pause with no run: the look-out starts again.
        loadUrl(b, endpoints::a1688_search_home());
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(b, endpoints::a1688_search_home()); }, 30000));
        QTest::qWait(1500);
    }
}

// The start pages load while the browsers' DevTools channel comes up; a start
// pressed before the page's browser is driven waits, says so in the page's
// log, and runs once it is: the run's pages are captured (the 1688 shop
// run's offers come from its captured responses).
TEST(DeskSandboxE2e, AStartPressedBeforeTheBrowserIsDrivenWaitsThenCaptures)
{
    WiredDesk wired;
    ASSERT_TRUE(wired.show());
    DeskState& desk = wired.desk;
    MainWindow& window = *wired.window;
    qt::QtBrowserModule& module = *wired.module;

    window.findChild<QRadioButton*>(q("单选框_1688_关键词"))->setChecked(true);
    QTest::mouseClick(window.findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
    BrowserRef b = desk.of(desk::Platform::A1688).browser();
    ASSERT_TRUE(b);
    ASSERT_TRUE(qt::awaiting_session(b)) << "the browser was driven before the test could press start";

    PageState& page = desk.of(desk::Platform::A1688).page;
    page.setText("编辑框_延时_1688", "1000");
    page.setCurrentIndex("选择夹_1688采集选择", 1);
    auto* start = window.findChild<QPushButton*>(q("按钮_开始监听_1688"));
    auto* stop = window.findChild<QPushButton*>(q("按钮_停止监听_1688"));
    QTest::mouseClick(start, Qt::LeftButton);
    flush_log();
    EXPECT_NE(page.logText().find(support::toGbk(kRunWaitsForBrowserLine)), std::string::npos)
        << support::toUtf8(page.logText());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(desk.of(desk::Platform::A1688).running.load(), 0);  // not started yet

    // The catalogue's default shop has 20 + 20 + 2 offers.
    QAbstractItemModel* model = window.productList(Platform::A1688)->model();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 42; }, 90000))
        << model->rowCount() << support::toUtf8(page.logText());
    EXPECT_FALSE(qt::awaiting_session(b));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return start->isEnabled() && !stop->isEnabled(); }, 5000));

    // Stop while the start waits: nothing starts. (A browser of the desk
    // created anew waits for its session again.)
    auto* container = new QWidget;
    container->resize(958, 324);
    container->show();
    BrowserRef fresh = module.CreateBrowser(endpoints::a1688_search_home(), container, 0, 0, 958, 324,
                                            desk.runDir + "/4183/other1688/", 1, {});
    ASSERT_TRUE(qt::awaiting_session(fresh));
    desk.of(desk::Platform::A1688).setBrowser(fresh, fresh->GetHostWindow());
    const std::size_t rows = static_cast<std::size_t>(model->rowCount());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(start->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !qt::awaiting_session(fresh); }, 30000));
    QTest::qWait(500);
    EXPECT_EQ(desk.of(desk::Platform::A1688).running.load(), 0);
    EXPECT_FALSE(desk.of(desk::Platform::A1688).worker && !desk.of(desk::Platform::A1688).worker->finished());
    EXPECT_EQ(static_cast<std::size_t>(model->rowCount()), rows);
}

// A platform that sends a browser to its verification page from the very
// first request of its start page: the desk sees it at start, before any
// run (and whether or not the page's DevTools session is up), and the alarm
// sounds for that platform alone.
TEST(DeskSandboxE2e, AStartPageSentToVerificationSoundsTheAlarm)
{
    for (const Platform p : {Platform::Pdd, Platform::A1688}) {
        const std::string name = p == Platform::Pdd ? "pdd" : "1688";
        SCOPED_TRACE(name);
        box->divertStartPages(name, 1);
        WiredDesk wired;
        ASSERT_TRUE(wired.show());
        DeskState& desk = wired.desk;

        EXPECT_TRUE(QTest::qWaitFor([&] { return desk.verification_pending.pending(p); }, 30000));
        ASSERT_NE(wired.wiring->alarm(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return wired.wiring->alarm()->plays() > 0; }, 5000));
        for (const auto& info : platform_infos())
            if (info.platform != p)
                EXPECT_FALSE(desk.verification_pending.pending(info.platform)) << info.name;
        desk.verification_pending.clear(p);
        box->divertStartPages(name, 0);
    }
}

// Closing the window ends the program within 5 seconds: after a page was
// visited and left (its view then waits in a window of its own, off
// screen), with a run going, which stops as its stop button stops it, and
// while the verification alarm sounds.
TEST(DeskSandboxE2e, ClosingTheWindowEndsTheProgram)
{
    struct Case {
        const char* name;
        bool runGoing;
        bool alarm;
    };
    for (const Case& c : {Case{"a page visited and left", false, false}, Case{"a run going", true, false},
                          Case{"the alarm sounding", false, true}}) {
        SCOPED_TRACE(c.name);
        WiredDesk wired;
        ASSERT_TRUE(wired.show());
        DeskState& desk = wired.desk;
        std::unique_ptr<MainWindow>& window = wired.window;

        window->findChild<QRadioButton*>(q("单选框_1688_关键词"))->setChecked(true);
        QTest::mouseClick(window->findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
        BrowserRef b = desk.of(desk::Platform::A1688).browser();
        ASSERT_TRUE(b);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(b, endpoints::a1688_search_home()); }, 30000));
        if (c.runGoing) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !qt::awaiting_session(b); }, 30000)) << "driven";
            desk.of(desk::Platform::A1688).page.setText("编辑框_延时_1688", "300");
            QTest::mouseClick(window->findChild<QPushButton*>(q("按钮_开始监听_1688")), Qt::LeftButton);
            ASSERT_TRUE(desk.of(desk::Platform::A1688).worker);
            QTest::qWait(1500);  // scrolling
        }
        if (c.alarm) {
            desk.verification_pending.raise(Platform::A1688);
            QTest::qWait(1500);
        }
        QWidget* view = static_cast<QWidget*>(b->GetHostWindow());
        QTest::mouseClick(window->findChild<QPushButton*>(q("按钮_返回首页_1688")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->window() != window.get(); }, 5000)) << "parked";

        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, window.get(), [&] { window->close(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);
        const int rc = QCoreApplication::exec();
        watchdog.stop();
        EXPECT_EQ(rc, 0) << "the event loop did not return";
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(desk.of(desk::Platform::A1688).running.load(), 0);
        if (c.runGoing) {
            EXPECT_TRUE(desk.of(desk::Platform::A1688).worker->stopRequested());
            EXPECT_TRUE(window->findChild<QPushButton*>(q("按钮_开始监听_1688"))->isEnabled());
        }

        // What the desk does once its event loop has returned.
        window.reset();
        wired.module.reset();
        if (auto worker = desk.of(desk::Platform::A1688).worker)
            EXPECT_TRUE(QTest::qWaitFor([&] { return worker->finished(); }, 40000));
    }
}

int main(int argc, char** argv) { return test_support::runDeskTestsWithSandbox(argc, argv, box); }
