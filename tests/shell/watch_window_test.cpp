// The watch window over a real store: a watch added through its form is
// listed with its schedule and channel by host; a form with an unknown rule
// says why and adds nothing; pause and remove change the list. The last
// outcome reads as the history window names run ends, and the window opens
// wholly on a 1600x1000 screen wherever the main window is. The form's
// account is one of the chosen platform's, kept by name as `Quillan watch
// add --account` keeps it; a watch's removed account is shown as removed.
#include "desk/shell/watch_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "config/hosts.h"
#include "desk/core/accounts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/history_window.h"
#include "desk/watch/schedule.h"
#include "tests/common/store_desk_test.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

class WatchWindowTest : public test_support::StoreDeskTest {
protected:
    WatchWindowTest() : StoreDeskTest("watch_window_test_") {}

    // Opens the add form, fills it and presses OK; the form, if it stayed open.
    WatchEditor* add(WatchWindow& window, const QString& target, const QString& every, const QString& rules,
                     const QString& channels, int repeatMinutes = -1)
    {
        window.findChild<QPushButton*>(QStringLiteral("按钮_添加监控"))->click();
        // The form now open (a form closed before may wait for its deletion).
        QPointer<WatchEditor> editor;
        for (auto* e : window.findChildren<WatchEditor*>())
            if (e->isVisible())
                editor = e;
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return nullptr;
        editor->findChild<QLineEdit*>(QStringLiteral("监控_目标"))->setText(target);
        editor->findChild<QLineEdit*>(QStringLiteral("监控_计划"))->setText(every);
        editor->findChild<QLineEdit*>(QStringLiteral("监控_规则"))->setText(rules);
        editor->findChild<QPlainTextEdit*>(QStringLiteral("监控_通知"))->setPlainText(channels);
        if (repeatMinutes >= 0)
            editor->findChild<QSpinBox*>(QStringLiteral("监控_重复间隔"))->setValue(repeatMinutes);
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QApplication::processEvents();
        return editor && editor->isVisible() ? editor.data() : nullptr;
    }

    // The form the window has open.
    WatchEditor* openEditor(WatchWindow& window)
    {
        for (auto* e : window.findChildren<WatchEditor*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }
};

QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

TEST_F(WatchWindowTest, AWatchAddedThroughTheFormIsListedPausedAndRemoved)
{
    WatchWindow window(desk->store, nullptr);
    window.show();
    auto* list = window.findChild<QTableWidget*>(QStringLiteral("监控_列表"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 0);

    // An unknown rule: the form says so and stays open; nothing is added.
    WatchEditor* refused = add(window, "640099", "6h", "cheaper", "");
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->findChild<QLabel*>(QStringLiteral("监控_错误"))->text().contains("unknown alert rule"));
    refused->close();
    QApplication::processEvents();
    EXPECT_EQ(list->rowCount(), 0);

    EXPECT_EQ(add(window, "640099", "6h", "price-drop=5% gone", "webhook:https://hooks.example.com/x?token=s3cret"),
              nullptr);
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->item(0, 3)->text(), "640099");
    EXPECT_EQ(list->item(0, 4)->text(), "every 6h");
    EXPECT_EQ(list->item(0, 6)->text(), QStringLiteral("—"));          // never ran
    EXPECT_EQ(list->item(0, 7)->text(), "webhook:hooks.example.com");  // by host only
    auto stored = desk->store->store()->watches();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].rules, (std::vector<std::string>{"price-drop=5%", "gone"}));
    EXPECT_EQ((*stored)[0].channels, (std::vector<std::string>{"webhook:https://hooks.example.com/x?token=s3cret"}));
    EXPECT_FALSE(list->item(0, 5)->text().isEmpty());  // the next due time
    EXPECT_EQ((*stored)[0].repeatMinutes, 60);         // an hour unless set

    list->setCurrentCell(0, 0);
    window.findChild<QPushButton*>(QStringLiteral("按钮_暂停监控"))->click();
    EXPECT_TRUE((**desk->store->store()->watch((*stored)[0].id)).paused);
    EXPECT_EQ(list->item(0, 5)->text(), QStringLiteral("已暂停"));

    list->setCurrentCell(0, 0);
    window.findChild<QPushButton*>(QStringLiteral("按钮_删除监控"))->click();
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(desk->store->store()->watches()->empty());
}

TEST_F(WatchWindowTest, TheLastOutcomeReadsAsTheHistoryNamesRunEnds)
{
    Store* store = desk->store->store();
    WatchRecord w;
    w.platform = 0;
    w.target = "640099";
    w.schedule = watch::toStored(*watch::parseEvery("6h"));
    w.createdAt = 1;
    struct Case {
        RunEnd end;
        const char* name;
    };
    const std::vector<Case> cases{
        {RunEnd::Finished, "finished"}, {RunEnd::Empty, "empty"}, {RunEnd::Budget, "budget"}, {RunEnd::Login, "login"}};
    for (const auto& c : cases) {
        const long long id = *store->addWatch(w);
        const long long run = store->beginRun(0, RunKind::Shop, "640099", 1000);
        StoreWrite end;
        end.kind = StoreWrite::Kind::RunEnded;
        end.runId = run;
        end.at = 2000;
        end.end = c.end;
        ASSERT_TRUE(store->apply({end}));
        ASSERT_TRUE(store->watchStarted(id, run, 1000));
    }
    WatchWindow window(desk->store, nullptr);
    auto* list = window.findChild<QTableWidget*>(QStringLiteral("监控_列表"));
    ASSERT_EQ(list->rowCount(), static_cast<int>(cases.size()));
    for (int i = 0; i < list->rowCount(); ++i) {
        const auto kept = **store->watch(list->item(i, 0)->text().toLongLong());
        EXPECT_EQ(list->item(i, 6)->text(), QStringLiteral("#%1 ").arg(kept.lastRun) + run_end_text(cases[i].end));
        EXPECT_EQ(list->item(i, 6)->toolTip(), QString::fromLatin1(cases[i].name));
    }
    EXPECT_EQ(list->item(0, 6)->text().section(' ', 1), QStringLiteral("完成"));
}

// The window lies wholly within the screen's available area, centred on
// the main window where that leaves it on the screen.
TEST_F(WatchWindowTest, OpensWithinTheScreenCentredOnTheMainWindow)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, 1600, 1000)) << "the test's screen";
    const QRect room = screen->availableGeometry();
    struct Case {
        const char* where;
        QRect main;
        bool centred;
    };
    const std::vector<Case> cases{
        {"the middle", QRect(300, 250, 1000, 500), true},
        {"the lower right corner", QRect(1100, 760, 500, 240), false},
        {"the lower edge, wide", QRect(0, 820, 1600, 180), false},
        {"partly off the top left", QRect(-200, -100, 500, 300), false},
    };
    for (const auto& c : cases) {
        QWidget main;
        main.setGeometry(c.main);
        main.show();
        QApplication::processEvents();
        WatchWindow window(desk->store, nullptr, &main);
        window.showOver(&main);
        QApplication::processEvents();
        ASSERT_TRUE(window.isVisible()) << c.where;
        const QRect placed = window.frameGeometry();
        EXPECT_TRUE(room.contains(placed))
            << c.where << ": " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_GE(placed.width(), 900) << c.where;  // its own size, as the screen has room for it
        if (c.centred) {
            EXPECT_LE(std::abs(placed.center().x() - main.frameGeometry().center().x()), 2) << c.where;
            EXPECT_LE(std::abs(placed.center().y() - main.frameGeometry().center().y()), 2) << c.where;
        }
        // Shown again while open: it stays where it is.
        window.move(placed.topLeft() + QPoint(10, 10));
        const QPoint moved = window.pos();
        window.showOver(&main);
        EXPECT_EQ(window.pos(), moved) << c.where;
    }
}

TEST_F(WatchWindowTest, TheRepeatWindowIsSetInTheFormAndKeptWhenEdited)
{
    WatchWindow window(desk->store, nullptr);
    window.show();
    EXPECT_EQ(add(window, "640099", "6h", "gone", "desktop", 180), nullptr);
    auto stored = desk->store->store()->watches();
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ((*stored)[0].repeatMinutes, 180);

    // The edit form shows it; set to none, every alert is sent.
    auto* list = window.findChild<QTableWidget*>(QStringLiteral("监控_列表"));
    list->setCurrentCell(0, 0);
    window.findChild<QPushButton*>(QStringLiteral("按钮_编辑监控"))->click();
    WatchEditor* editor = nullptr;
    for (auto* e : window.findChildren<WatchEditor*>())
        if (e->isVisible())
            editor = e;
    ASSERT_NE(editor, nullptr);
    auto* repeat = editor->findChild<QSpinBox*>(QStringLiteral("监控_重复间隔"));
    EXPECT_EQ(repeat->value(), 180);
    repeat->setValue(0);
    editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QApplication::processEvents();
    EXPECT_EQ((**desk->store->store()->watch((*stored)[0].id)).repeatMinutes, 0);
}

TEST_F(WatchWindowTest, TheFormOffersThePlatformsAccountsAndShowsARemovedOneAsRemoved)
{
    const std::string pdd = platform_info(Platform::Pdd).name, jd = platform_info(Platform::Jd).name;
    {
        auto book = AccountBook::load(dir.string());
        ASSERT_TRUE(book);
        for (const char* name : {"小号 A", "店二", "旧店"})
            ASSERT_TRUE(book->add(pdd, name));
        ASSERT_TRUE(book->add(jd, "京东号"));
        ASSERT_TRUE(book->save());
    }
    WatchWindow window(desk->store, nullptr);
    window.setAccountsDir(dir.string());
    window.show();

    // A new watch: the first platform's accounts, none chosen; another
    // platform chosen, its own accounts.
    window.findChild<QPushButton*>(QStringLiteral("按钮_添加监控"))->click();
    WatchEditor* editor = openEditor(window);
    ASSERT_NE(editor, nullptr);
    auto* account = editor->findChild<QComboBox*>(QStringLiteral("监控_账号"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(itemsOf(account), (QStringList{"平台当前账号", "默认", "小号 A", "店二", "旧店"}));
    EXPECT_EQ(account->currentIndex(), 0);
    auto* platform = editor->findChild<QComboBox*>(QStringLiteral("监控_平台"));
    platform->setCurrentIndex(platform->findData(static_cast<int>(Platform::Jd)));
    EXPECT_EQ(itemsOf(account), (QStringList{"平台当前账号", "默认", "京东号"}));
    account->setCurrentIndex(2);
    editor->findChild<QLineEdit*>(QStringLiteral("监控_目标"))->setText("900001");
    editor->findChild<QLineEdit*>(QStringLiteral("监控_计划"))->setText("6h");
    editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QApplication::processEvents();

    // None chosen: empty, the platform's current account when it runs.
    EXPECT_EQ(add(window, "640099", "6h", "", ""), nullptr);
    auto stored = desk->store->store()->watches();
    ASSERT_TRUE(stored && stored->size() == 2u);
    // Kept by name, as the command line keeps `--account 京东号`.
    EXPECT_EQ((*stored)[0].platform, static_cast<int>(Platform::Jd));
    EXPECT_EQ((*stored)[0].account, "京东号");
    EXPECT_EQ((*stored)[1].account, "");

    // Watches naming an account removed since, and one the book never had
    // (renamed since): shown for what they are, and not kept.
    {
        auto book = AccountBook::load(dir.string());
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->remove(pdd, "店二"));
        ASSERT_TRUE(book->save());
    }
    WatchRecord w = (*stored)[1];
    w.account = "店二";
    ASSERT_TRUE(desk->store->store()->updateWatch(w));
    WatchRecord other = w;
    other.account = "没有这个号";
    const long long otherId = *desk->store->store()->addWatch(other);
    window.reload();
    auto* list = window.findChild<QTableWidget*>(QStringLiteral("监控_列表"));
    struct Case {
        long long id;
        QString shown;
    };
    for (const Case& c : {Case{w.id, "店二（已删除）"}, Case{otherId, "没有这个号（不存在）"}}) {
        SCOPED_TRACE(c.shown.toStdString());
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, 0)->text().toLongLong() == c.id)
                list->setCurrentCell(r, 0);
        window.findChild<QPushButton*>(QStringLiteral("按钮_编辑监控"))->click();
        editor = openEditor(window);
        ASSERT_NE(editor, nullptr);
        account = editor->findChild<QComboBox*>(QStringLiteral("监控_账号"));
        EXPECT_EQ(itemsOf(account), (QStringList{"平台当前账号", "默认", "小号 A", "旧店", c.shown}));
        EXPECT_EQ(account->currentText(), c.shown);
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QApplication::processEvents();
        ASSERT_TRUE(editor->isVisible()) << "an account that is gone is not kept";
        EXPECT_TRUE(editor->findChild<QLabel*>(QStringLiteral("监控_错误"))->text().contains(c.shown));
        account->setCurrentIndex(account->findText("小号 A"));
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QApplication::processEvents();
        EXPECT_EQ((**desk->store->store()->watch(c.id)).account, "小号 A");
    }

    // Editing shows the watch's account; its platform's only.
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->item(r, 0)->text().toLongLong() == (*stored)[0].id)
            list->setCurrentCell(r, 0);
    window.findChild<QPushButton*>(QStringLiteral("按钮_编辑监控"))->click();
    editor = openEditor(window);
    ASSERT_NE(editor, nullptr);
    account = editor->findChild<QComboBox*>(QStringLiteral("监控_账号"));
    EXPECT_EQ(account->currentText(), "京东号");
    editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QApplication::processEvents();
    EXPECT_EQ((**desk->store->store()->watch((*stored)[0].id)).account, "京东号");
}

}  // namespace

int main(int argc, char** argv)
{
    // One 1600x1000 screen, the size the window once opened too low on.
    const std::string screens =
        (fs::temp_directory_path() / ("watch_window_screens_" + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(screens) << R"({"windowFrameMargins": true, "screens": [{"name": "test", "x": 0, "y": 0,
        "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    fs::remove(screens);
    return failed;
}
