/*
 * Puts an account button in the corner of each platform page's run mode tabs and carries out what
 * its menu picks. Each change to the book reloads the account book from the data directory,
 * changes it and saves it, and any refusal goes through refused(), which writes the reason into
 * the page's log and hands the result back. Switching goes through switch_platform_account with
 * the page's browser container. A switch, or an in-place rename of the page's own account,
 * refreshes the buttons and emits accountChanged. remove() may first switch the page back to the
 * default account, before the book loses the entry and the folder is deleted.
 */
#include "desk/shell/account_selector.h"

#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QToolButton>

#include <filesystem>

#include "desk/app/account_switch.h"
#include "desk/core/accounts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/main_window.h"
#include "support/text.h"

namespace desk {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

AccountSelector::AccountSelector(MainWindow& window, DeskState& desk) : QObject(&window), window_(window), desk_(desk)
{
    // DeskWiring finds the selector by this object name when a watch needs to switch a page's
    // account.
    setObjectName(QStringLiteral("账号选择"));
    for (const auto& info : platform_infos()) {
        const Platform p = info.platform;
        QToolButton* button = nullptr;
        // A page without this tab widget gets no button, and its entry in buttons_ stays null.
        if (auto* tabs = window.findChild<QTabWidget*>(QString::fromUtf8(info.controls.modeTab))) {
            button = new QToolButton(tabs);
            button->setObjectName(QStringLiteral("按钮_账号"));
            button->setAutoRaise(true);
            button->setToolTip(QStringLiteral("本页浏览器使用的账号：切换、添加、改名或删除"));
            tabs->setCornerWidget(button, Qt::TopRightCorner);
            connect(button, &QToolButton::clicked, this, [this, p] { showMenu(p); });
        }
        // The entry is pushed even when it is null, so refresh and showMenu can index the vector
        // by platform value.
        buttons_.push_back(button);
    }
    refresh();
}

QString AccountSelector::shownText(Platform p) const
{
    return QStringLiteral("账号：") + fromUtf8(desk_.of(p).account().name) + QStringLiteral(" ▾");
}

void AccountSelector::refresh()
{
    for (const auto& info : platform_infos())
        if (QToolButton* button = buttons_[static_cast<std::size_t>(info.platform)]) {
            button->setText(shownText(info.platform));
            button->adjustSize();
        }
}

// Only a failure is logged, converted to GBK for the page log. The result is passed through
// unchanged so callers can write return refused(...).
support::Result<void> AccountSelector::refused(Platform p, support::Result<void> result)
{
    if (!result)
        log_line(desk_.of(p).page, support::toGbk("账号：" + result.error()));
    return result;
}

support::Result<void> AccountSelector::switchTo(Platform p, const std::string& name)
{
    // Choosing the account already in use succeeds without making the browser again, so no log
    // line or signal follows.
    if (name == desk_.of(p).account().name)
        return support::ok();
    auto switched = switch_platform_account(desk_, p, name, window_.browserContainer(p));
    // On failure refused has already logged the reason, and the page keeps its old account and
    // button text.
    if (!refused(p, switched))
        return switched;
    log_line(desk_.of(p).page, support::toGbk("已切换到账号：" + name));
    refresh();
    emit accountChanged(p);
    return switched;
}

// Adding only writes the book: the page's own account and its button stay as they are, so nothing
// is refreshed or emitted.
support::Result<void> AccountSelector::add(Platform p, const std::string& name)
{
    const char* code = platform_info(p).name;
    auto book = AccountBook::load(desk_.dataDir);
    if (!book)
        return refused(p, support::failure(book.error()));
    if (auto added = book->add(code, name); !added)
        return refused(p, support::failure(added.error()));
    if (auto saved = book->save(); !saved)
        return refused(p, saved);
    log_line(desk_.of(p).page, support::toGbk("已添加账号：" + name));
    return support::ok();
}

support::Result<void> AccountSelector::rename(Platform p, const std::string& from, const std::string& to)
{
    const char* code = platform_info(p).name;
    auto book = AccountBook::load(desk_.dataDir);
    if (!book)
        return refused(p, support::failure(book.error()));
    if (auto renamed = book->rename(code, from, to); !renamed)
        return refused(p, renamed);
    if (auto saved = book->save(); !saved)
        return refused(p, saved);
    // Watches name their account: they follow it to its new name; its runs
    // go to the team's ledger again under it.
    const auto renamedAccount = book->find(code, to);
    // The store only hears of the rename when it exists and the renamed entry can be found again.
    // A failure there is logged, but the rename still succeeds because the book is already saved.
    if (Store* store = desk_.store ? desk_.store->store() : nullptr; store && renamedAccount)
        if (auto moved = store->accountRenamed(store_platform(p), renamedAccount->folder, from, to); !moved)
            log_line(desk_.of(p).page, support::toGbk("监控列表未能改用新账号名：" + moved.error()));
    // When the page uses the renamed account, its name changes in place on the page state with no
    // new browser, and the button and listeners are told.
    Account now = desk_.of(p).account();
    if (now.name == from) {
        now.name = to;
        desk_.of(p).setAccount(now);
        refresh();
        emit accountChanged(p);
    }
    log_line(desk_.of(p).page, support::toGbk("账号" + from + "已改名为" + to));
    return support::ok();
}

support::Result<void> AccountSelector::remove(Platform p, const std::string& name)
{
    const char* code = platform_info(p).name;
    {
        auto book = AccountBook::load(desk_.dataDir);
        if (!book)
            return refused(p, support::failure(book.error()));
        const auto found = book->find(code, name);
        if (!found)
            return refused(p, support::failure(found.error()));
        if (found->folder.empty())
            return refused(p, support::failure("默认账号不能删除"));
    }
    // Its browser goes before its folder does.
    if (desk_.of(p).account().name == name) {
        if (platform_run_going(desk_, p))
            return refused(p, support::failure("采集进行中，不能删除正在使用的账号：请先停止采集"));
        // If going back to the default account fails, switchTo has already logged why, and its
        // result is returned as it is.
        if (auto back = switchTo(p, kDefaultAccountName); !back)
            return back;
    }
    // The book is loaded again after the possible switch and is used for the actual removal.
    auto book = AccountBook::load(desk_.dataDir);
    if (!book)
        return refused(p, support::failure(book.error()));
    auto removed = book->remove(code, name);
    if (!removed)
        return refused(p, support::failure(removed.error()));
    // The book is saved before the browser closes and the folder is deleted, so a save failure
    // leaves the profile on disk.
    if (auto saved = book->save(); !saved)
        return refused(p, saved);
    close_aside_browser(desk_, p, removed->folder);
    std::error_code ec;
    // The error_code overload does not throw. A folder that cannot be removed is reported as a
    // refusal, although the account is already gone from the book.
    std::filesystem::remove_all(account_folder_path(desk_.runDir, removed->folder), ec);
    if (ec)
        return refused(p, support::failure("账号已删除，但其文件夹未能删除：" + ec.message()));
    log_line(desk_.of(p).page, support::toGbk("已删除账号：" + name + "（其采集记录保留在历史中）"));
    return support::ok();
}

void AccountSelector::showMenu(Platform p)
{
    QToolButton* button = buttons_[static_cast<std::size_t>(p)];
    const char* code = platform_info(p).name;
    auto book = AccountBook::load(desk_.dataDir);
    if (!book) {
        (void)refused(p, support::failure(book.error()));
        return;
    }
    const std::string current = desk_.of(p).account().name;
    QMenu menu(button);
    for (const auto& a : book->accounts(code)) {
        QAction* pick = menu.addAction(fromUtf8(a.name));
        pick->setCheckable(true);
        pick->setChecked(a.name == current);
        const std::string name = a.name;
        connect(pick, &QAction::triggered, this, [this, p, name] { (void)switchTo(p, name); });
    }
    menu.addSeparator();
    QWidget* parent = &window_;
    connect(menu.addAction(QStringLiteral("添加账号…")), &QAction::triggered, this, [this, p, parent] {
        bool ok = false;
        const QString name = QInputDialog::getText(parent, QStringLiteral("添加账号"), QStringLiteral("新账号的名称："),
                                                   QLineEdit::Normal, {}, &ok);
        // ok is false when the user cancels the dialog, and then nothing is added.
        if (ok)
            (void)add(p, name.toStdString());  // a refusal is in the page's log
    });
    connect(menu.addAction(QStringLiteral("当前账号改名…")), &QAction::triggered, this, [this, p, parent, current] {
        bool ok = false;
        const QString name = QInputDialog::getText(parent, QStringLiteral("账号改名"), QStringLiteral("账号的新名称："),
                                                   QLineEdit::Normal, fromUtf8(current), &ok);
        if (ok)
            (void)rename(p, current, name.toStdString());
    });
    // The default account, the one with an empty folder, is never offered for removal. With no
    // other accounts the submenu is disabled.
    QMenu* removeMenu = menu.addMenu(QStringLiteral("删除账号"));
    for (const auto& a : book->accounts(code)) {
        if (a.folder.empty())
            continue;
        const std::string name = a.name;
        connect(removeMenu->addAction(fromUtf8(name)), &QAction::triggered, this, [this, p, parent, name] {
            const auto answer = QMessageBox::question(
                parent, QStringLiteral("删除账号"),
                QStringLiteral("删除账号“%1”？其浏览器资料和保存的登录将被删除，采集记录保留在历史中。")
                    .arg(fromUtf8(name)));
            if (answer == QMessageBox::Yes)
                (void)remove(p, name);
        });
    }
    removeMenu->setEnabled(!removeMenu->isEmpty());
    // Opens the menu under the button's lower-left corner and blocks until it closes; a chosen
    // action's slot runs before exec returns.
    menu.exec(button->mapToGlobal(QPoint(0, button->height())));
}

}  // namespace desk
