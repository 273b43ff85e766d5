// The watch window over a real store: a watch added through its form is
// listed with its schedule and channel by host; a form with an unknown rule
// says why and adds nothing; pause and remove change the list.
#include "desk/shell/watch_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

class WatchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::setHost(config::kind::time_source, "127.0.0.1:9");
        dir = fs::temp_directory_path() / ("watch_window_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        desk = std::make_unique<DeskState>();
        desk->dataDir = dir.string();
        install_product_tables(*desk);
        ASSERT_TRUE(desk->store->active());
    }
    void TearDown() override
    {
        desk.reset();
        flush_log();
        fs::remove_all(dir);
    }

    // Opens the add form, fills it and presses OK; the form, if it stayed open.
    WatchEditor* add(WatchWindow& window, const QString& target, const QString& every, const QString& rules,
                     const QString& channels)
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
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QApplication::processEvents();
        return editor && editor->isVisible() ? editor.data() : nullptr;
    }

    fs::path dir;
    std::unique_ptr<DeskState> desk;
};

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

    list->setCurrentCell(0, 0);
    window.findChild<QPushButton*>(QStringLiteral("按钮_暂停监控"))->click();
    EXPECT_TRUE((**desk->store->store()->watch((*stored)[0].id)).paused);
    EXPECT_EQ(list->item(0, 5)->text(), QStringLiteral("已暂停"));

    list->setCurrentCell(0, 0);
    window.findChild<QPushButton*>(QStringLiteral("按钮_删除监控"))->click();
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(desk->store->store()->watches()->empty());
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
