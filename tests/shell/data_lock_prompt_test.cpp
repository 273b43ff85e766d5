// The desk started while a command-line run holds the data directory says
// who holds it and offers to wait or to quit; waiting takes the lock as
// soon as the run lets it go.
#include "desk/shell/data_lock_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/common/when_shown.h"

namespace fs = std::filesystem;

namespace {

// A per-process temporary folder named by the pid, so test programs running at once do not share a
// lock; both arguments of data_lock_folders are that same folder.
std::vector<std::string> folders()
{
    const auto dir = fs::temp_directory_path() / ("tarnwick_lock_prompt_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return desk::data_lock_folders(dir.string(), dir.string());
}

using test_support::whenShown;

// Clicks every button whose text equals the given one.
void click(QMessageBox* box, const QString& text)
{
    for (auto* button : box->buttons())
        if (button->text() == text)
            button->click();
}

TEST(DataLockPrompt, SaysWhoHoldsItAndQuitsWhenAsked)
{
    desk::DataDirLock run;
    // value_or(Busy) turns an empty result into Busy, so the assertion fails unless the lock is
    // really held.
    ASSERT_EQ(run.attempt(folders(), "run").value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    QString shown;
    // Registered before the prompt can appear; the handler records the message and clicks the
    // button with the given text.
    whenShown<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        click(box, QString::fromUtf8("退出"));
    });
    desk::DataDirLock deskLock;
    EXPECT_FALSE(desk::take_data_dir_lock(deskLock, folders()));
    EXPECT_FALSE(deskLock.held());
    // The holder named in the message is this very process, since the run lock was taken here.
    EXPECT_TRUE(shown.contains(QString::fromUtf8("命令行采集（进程 ") + QString::number(::getpid()) + "）"))
        << shown.toStdString();
}

TEST(DataLockPrompt, WaitingTakesTheLockOnceTheRunLetsGo)
{
    auto run = std::make_unique<desk::DataDirLock>();
    ASSERT_EQ(run->attempt(folders(), "run").value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    whenShown<QMessageBox>([](QMessageBox* box) { click(box, QString::fromUtf8("等待")); });
    bool waited = false;
    whenShown<QProgressDialog>([&](QProgressDialog*) {
        waited = true;
        // Releasing the run lock half a second after the wait dialog shows lets take_data_dir_lock
        // acquire it while it waits.
        QTimer::singleShot(500, [&] { run.reset(); });
    });
    desk::DataDirLock deskLock;
    EXPECT_TRUE(desk::take_data_dir_lock(deskLock, folders()));
    EXPECT_TRUE(waited);
    EXPECT_TRUE(deskLock.held());
    // The holder text carries the pid from the lock's description, here 12.
    EXPECT_EQ(desk::lock_holder_text("desk pid 12"), "另一个采集窗口（进程 12）");
}

}  // namespace

int main(int argc, char** argv)
{
    // The prompts are widgets, so a QApplication must exist before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
