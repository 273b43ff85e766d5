/*
 * Takes the data-directory lock at start. When the lock cannot be made, it warns and carries on;
 * when another process holds the lock, it asks the user to wait or quit. Waiting polls the lock
 * until it is taken, an attempt fails, or the user quits.
 */
#include "desk/shell/data_lock_prompt.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace desk {

std::string lock_holder_text(const std::string& holder)
{
    // The process number is whatever follows "pid " in the holder text, so "run pid 812" gives
    // 命令行采集（进程 812）.
    const auto pid = holder.find("pid ");
    const std::string process = pid == std::string::npos ? std::string() : "（进程 " + holder.substr(pid + 4) + "）";
    // rfind from position 0 only tests whether the holder text starts with the word. Unknown
    // holders are named without a process number.
    if (holder.rfind("run", 0) == 0)
        return "命令行采集" + process;
    if (holder.rfind("desk", 0) == 0)
        return "另一个采集窗口" + process;
    return "另一个程序";
}

bool take_data_dir_lock(DataDirLock& lock, const std::vector<std::string>& folders)
{
    const auto first = lock.attempt(folders, "desk");
    if (!first) {
        // A folder the lock file cannot go into: the desk still starts.
        QMessageBox::warning(nullptr, QStringLiteral("Quillan"),
                             QString::fromUtf8("无法锁定数据目录：") + QString::fromStdString(first.error()));
        return true;
    }
    if (*first == DataDirLock::Attempt::Held)
        return true;

    QMessageBox box(QMessageBox::Question, QStringLiteral("Quillan"),
                    QString::fromUtf8("数据目录正由") + QString::fromStdString(lock_holder_text(lock.holder())) +
                        QString::fromUtf8("使用：\n") + QString::fromStdString(lock.busyFolder()) +
                        QString::fromUtf8("\n\n可以等它结束后再打开，也可以退出。"));
    QPushButton* wait = box.addButton(QString::fromUtf8("等待"), QMessageBox::AcceptRole);
    box.addButton(QString::fromUtf8("退出"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != wait)
        return false;

    // A minimum and maximum of 0 show a busy indicator; its cancel button quits.
    QProgressDialog progress(QString::fromUtf8("正在等待数据目录空闲……"), QString::fromUtf8("退出"), 0, 0);
    progress.setWindowTitle(QStringLiteral("Quillan"));
    progress.setMinimumDuration(0);
    QString unlockable;
    QTimer poll;
    // Every half second the lock is tried again, and either a failed attempt or a held lock closes
    // the dialog.
    QObject::connect(&poll, &QTimer::timeout, &progress, [&] {
        const auto again = lock.attempt(folders, "desk");
        if (!again) {
            // The holder went and took the folder with it: start as when
            // the lock file cannot be made at all.
            unlockable = QString::fromStdString(again.error());
            progress.accept();
        } else if (*again == DataDirLock::Attempt::Held) {
            progress.accept();
        }
    });
    poll.start(500);
    progress.exec();
    if (!unlockable.isEmpty()) {
        QMessageBox::warning(nullptr, QStringLiteral("Quillan"), QString::fromUtf8("无法锁定数据目录：") + unlockable);
        return true;
    }
    // After the user presses 退出 the lock is still not held, so false ends the start.
    return lock.held();
}

}  // namespace desk
