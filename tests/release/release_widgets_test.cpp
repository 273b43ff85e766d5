// The QWidget side of the release step: controls found by their design
// names, ad slots changed from a worker land on the GUI thread, icons from
// real .ico bytes, message boxes answered like a user would.
#include "tests/release/test_tls.h"

#include "release/qt_message_boxes.h"
#include "release/release_check.h"
#include "release/settings_file.h"
#include "support/http.h"
#include "release/widget_release_window.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using support::toGbk;

namespace {

// Tests the Qt side of the release step on real widgets: WidgetReleaseWindow, QtMessageBoxes, and
// one full release_check over TLS. app() creates the single QApplication on first use, so each
// test calls it before making any widget. MainWindow builds labels under the design object names
// that the port looks up. Changes made from a worker thread take effect only after the GUI event
// loop runs, hence QTest::qWait or qWaitFor. run_blocking and the check's waiting window are shown
// to keep the event loop running, with timers observing from inside it and a socket server that
// never replies supplying the wait.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "release_widgets_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of static lifetime in Qt outlive main().
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

// QImage::save picks its writer from `format`. If no writer exists, it returns false and the
// result is empty, which callers assert against.
std::string encoded(const char* format, QColor color)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

struct MainWindow {
    QWidget window;
    // Labels are children of `window`, which deletes them. The hidden ones stand for slots that
    // the port must show, and the "design" text shows whether it changed.
    QLabel* label(const QString& name, bool hidden = false)
    {
        auto* l = new QLabel(&window);
        l->setObjectName(name);
        l->setText(QStringLiteral("design"));
        if (hidden)
            l->hide();
        return l;
    }
};

TEST(WidgetReleaseWindow, AppliesTextsIconAndAdSlotsByName)
{
    app();
    MainWindow main;
    QLabel* announcement = main.label(QStringLiteral("透明标签_公告"));
    QLabel* contact = main.label(QStringLiteral("透明标签_客服"));
    QLabel* ads[4];
    for (int i = 0; i < 4; ++i)
        ads[i] = main.label(QStringLiteral("图片框_AD%1").arg(i + 1), true);
    QLabel* texts[5];
    for (int i = 0; i < 5; ++i)
        texts[i] = main.label(QStringLiteral("透明标签_Text%1").arg(i + 1), true);
    main.window.show();

    release::WidgetReleaseWindow port(&main.window);
    port.set_title(toGbk("采集宝 V23.8.12"));
    EXPECT_EQ(main.window.windowTitle(), QStringLiteral("采集宝 V23.8.12"));
    port.set_announcement(toGbk("今日公告 请看"));
    // An empty contact clears the label rather than leaving the design text.
    port.set_contact("");
    EXPECT_EQ(announcement->text(), QStringLiteral("今日公告 请看"));
    EXPECT_EQ(contact->text(), QString());

    const std::string ico = encoded("ICO", Qt::red);
    ASSERT_FALSE(ico.empty());
    // Bytes that do not decode as an image are refused.
    EXPECT_FALSE(port.set_window_icon("<html>not an icon</html>"));
    EXPECT_TRUE(port.set_window_icon(ico));
    EXPECT_FALSE(main.window.windowIcon().isNull());
    // cacheKey identifies the icon in use, so an unchanged key proves that the refused empty bytes
    // left the old icon.
    const qint64 icon_key = main.window.windowIcon().cacheKey();
    EXPECT_FALSE(port.set_window_icon(""));  // keeps the icon it has
    EXPECT_EQ(main.window.windowIcon().cacheKey(), icon_key);

    // The ad worker changes slots from its own thread.
    const std::string png = encoded("PNG", Qt::blue);
    bool picture_ok = false, broken_ok = true;
    std::thread worker([&] {
        // The return values are known at once on the worker thread, even though the widgets change
        // later on the GUI thread.
        port.show_ad_picture_slot(0);
        picture_ok = port.set_ad_picture(0, png);
        port.show_ad_picture_slot(2);
        broken_ok = port.set_ad_picture(2, "not a picture");
        port.show_ad_text(1, toGbk("新品上架"));
    });
    worker.join();
    EXPECT_TRUE(picture_ok);
    EXPECT_FALSE(broken_ok);
    // Nothing changed yet: the changes wait for the GUI thread.
    EXPECT_FALSE(ads[0]->isVisible());
    // qWait runs the event loop for 50 ms, long enough for the queued slot changes to reach the
    // GUI thread.
    QTest::qWait(50);
    EXPECT_TRUE(ads[0]->isVisible());
    EXPECT_FALSE(ads[0]->pixmap().isNull());
    EXPECT_TRUE(ads[2]->isVisible());
    // Slot 2 was shown before its picture failed, so it is visible with no pixmap.
    EXPECT_TRUE(ads[2]->pixmap().isNull());
    EXPECT_FALSE(ads[1]->isVisible());
    // Slot 1 of the texts is the label "透明标签_Text2".
    EXPECT_TRUE(texts[1]->isVisible());
    EXPECT_EQ(texts[1]->text(), QStringLiteral("新品上架"));
    EXPECT_FALSE(texts[0]->isVisible());
}

TEST(WidgetReleaseWindow, BlockingWorkKeepsTheWindowServed)
{
    app();
    QWidget window;
    release::WidgetReleaseWindow port(&window);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    std::thread::id ran_on;
    // run_blocking runs the job on another thread and keeps the event loop turning: the 10 ms
    // timer ticks during a 200 ms job. It returns true when the job ends within the limit.
    EXPECT_TRUE(port.run_blocking(
        [&] {
            ran_on = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        },
        std::chrono::seconds(30)));
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GT(ticks, 3);
}

TEST(WidgetReleaseWindow, BlockingWorkPastItsLimitIsLeftBehind)
{
    app();
    QWidget window;
    release::WidgetReleaseWindow port(&window);
    // The worker outlives this test after the limit passes, so it holds the flag by shared_ptr,
    // and setting the flag lets it finish.
    auto release_worker = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(port.run_blocking(
        [release_worker] {
            while (!*release_worker)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        std::chrono::milliseconds(100)));
    *release_worker = true;
}

// A release server that takes the connection and never says a word.
class SilentServer {
public:
    // Port 0 (left by value-initialisation) lets the kernel choose a free port, and getsockname
    // reads it back.
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // accept is never called: connections wait in the backlog, and a TLS client never gets a
    // handshake reply.
    ~SilentServer() { ::close(fd_); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

class SilentBoxes : public release::MessageBoxes {
public:
    // Answers ok to every box and keeps only the texts for the test to check.
    Answer show(const std::string& text, const std::string&, Buttons) override
    {
        texts.push_back(text);
        return Answer::ok;
    }
    std::vector<std::string> texts;
};

TEST(WidgetReleaseWindow, ASilentServerEndsTheCheckAtItsLimitWithTheCheckingWindowShownMeanwhile)
{
    app();
    const auto run_dir = std::filesystem::temp_directory_path() / ("release-silent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(run_dir);
    ASSERT_TRUE(release::write_account(run_dir.string(), "tester"));
    SilentServer server;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarnwick"));
    release::WidgetReleaseWindow port(&window);
    SilentBoxes boxes;

    bool seen_checking = false;
    QString checking_text;
    QTimer look;
    // This timer can fire only if release_check runs the event loop while it waits. It records
    // when the "窗口_检查更新" window is up and what its label says.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("窗口_检查更新") && w->isVisible()) {
                seen_checking = true;
                if (auto* label = w->findChild<QLabel*>())
                    checking_text = label->text();
            }
    });
    look.start(20);

    release::ReleaseContext context{run_dir.string()};
    context.server_host = server.host();
    // A 700 ms limit ends the wait on the silent server, and the check reports no_answer with the
    // connect-failure box.
    context.limit = std::chrono::milliseconds(700);
    EXPECT_EQ(release::release_check(port, boxes, context), release::ReleaseOutcome::no_answer);
    look.stop();
    EXPECT_TRUE(seen_checking);
    // The checking window's label includes the main window's title, "Tarnwick".
    EXPECT_TRUE(checking_text.contains(QStringLiteral("Tarnwick"))) << checking_text.toStdString();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], toGbk("链接服务器失败,请联系作者!"));
    // Gone once the check has ended.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("窗口_检查更新"))
            EXPECT_FALSE(w->isVisible());
    std::filesystem::remove_all(run_dir);
}

TEST(QtMessageBoxes, ShowsTextTitleAndButtons)
{
    app();
    release::QtMessageBoxes boxes;
    const struct {
        release::MessageBoxes::Buttons buttons;
        QMessageBox::StandardButton press;
        release::MessageBoxes::Answer answer;
        int count;
    } cases[] = {
        {release::MessageBoxes::Buttons::ok_cancel, QMessageBox::Ok, release::MessageBoxes::Answer::ok, 2},
        {release::MessageBoxes::Buttons::ok_cancel, QMessageBox::Cancel, release::MessageBoxes::Answer::cancel, 2},
        {release::MessageBoxes::Buttons::ok, QMessageBox::Ok, release::MessageBoxes::Answer::ok, 1},
    };
    for (const auto& c : cases) {
        QString text, title;
        int count = 0;
        // show() blocks in a modal loop. The single-shot timer fires inside it, reads the active
        // modal box and clicks the wanted button.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            count = static_cast<int>(box->buttons().size());
            box->button(c.press)->click();
        });
        EXPECT_EQ(boxes.show(toGbk("修复若干问题"), toGbk("提示"), c.buttons), c.answer);
        EXPECT_EQ(text, QStringLiteral("修复若干问题"));
        EXPECT_EQ(title, QStringLiteral("提示"));
        // ok_cancel must give two buttons and ok only one.
        EXPECT_EQ(count, c.count);
    }
}

}  // namespace

namespace {

// Answers cancel to any box. The widget-tree test expects none, so any box shows up in `shown`.
class NoBoxes : public release::MessageBoxes {
public:
    Answer show(const std::string& text, const std::string&, Buttons) override
    {
        shown.push_back(text);
        return Answer::cancel;
    }
    std::vector<std::string> shown;
};

}  // namespace

// The whole release step on a real widget tree: title, labels, icon and an ad
// picture that arrives from the ad worker through the GUI thread.
TEST(WidgetReleaseWindow, ReleaseCheckOnAWidgetTree)
{
    app();
    testtls::TestCa ca;
    ASSERT_TRUE(ca.ok);
    support::setCaBundle(ca.ca_file);
    const std::string ico = encoded("ICO", Qt::red);
    const std::string png = encoded("PNG", Qt::green);
    auto server = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
    testtls::Running<httplib::SSLServer>* running = nullptr;
    // The handler builds its URLs from `running`, which is set before any request can arrive,
    // because release_check is called only later.
    server->Post("/Quillan/index.php", [&](const httplib::Request&, httplib::Response& res) {
        const std::string host = "https://127.0.0.1:" + std::to_string(running->port());
        res.set_content(
            "{\"Version\":\"23.8.12\",\"Softname\":\"采集宝\",\"Announcement\":\"欢迎_使用\",\"Contact\":\"QQ 123\","
            "\"Logo\":\"" +
                host + "/logo.ico\",\"Ad1\":\"" + host + "/ad.png|x\",\"Text3\":\"限时 优惠|y\"}",
            "application/json");
    });
    server->Get("/logo.ico",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(ico, "image/x-icon"); });
    server->Get("/ad.png", [&](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
    testtls::Running<httplib::SSLServer> https(std::move(server));
    running = &https;
    ASSERT_TRUE(https.ok());

    const auto run_dir = testtls::make_temp_dir("tarnwick-deskw");
    release::write_account(run_dir.string(), "tester");

    MainWindow main;
    QLabel* announcement = main.label(QStringLiteral("透明标签_公告"));
    QLabel* contact = main.label(QStringLiteral("透明标签_客服"));
    QLabel* ad1 = main.label(QStringLiteral("图片框_AD1"), true);
    QLabel* text3 = main.label(QStringLiteral("透明标签_Text3"), true);
    main.window.show();

    // Lives as long as the ad worker may use it.
    static release::WidgetReleaseWindow* port = nullptr;
    // The port is created with new and never deleted, so it outlives this test.
    port = new release::WidgetReleaseWindow(&main.window);
    NoBoxes boxes;
    // The context gets the run directory, the built-in version and the loopback host, in that
    // order.
    release::ReleaseContext context{run_dir.string(), std::string(release::builtin_version),
                                    "127.0.0.1:" + std::to_string(https.port())};
    EXPECT_EQ(release::release_check(*port, boxes, context), release::ReleaseOutcome::up_to_date);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(main.window.windowTitle(), QStringLiteral("采集宝 V23.8.12"));
    // The underscore turns into a space. In the contact, "QQ 123" loses its space.
    EXPECT_EQ(announcement->text(), QStringLiteral("欢迎 使用"));
    EXPECT_EQ(contact->text(), QStringLiteral("QQ123"));
    EXPECT_FALSE(main.window.windowIcon().isNull());
    // The ad picture and Text3 come from the worker through the GUI thread, so the test waits up
    // to 10 s for both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ad1->pixmap().isNull() && text3->isVisible(); }, 10000));
    EXPECT_TRUE(ad1->isVisible());
    EXPECT_EQ(text3->text(), QStringLiteral("限时优惠"));
    std::filesystem::remove_all(run_dir);
}
