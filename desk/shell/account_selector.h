#pragma once
// Each platform page's account: a small button in the corner of the page's
// run mode tabs ("账号：默认 ▾"), so the page's own controls stay where they
// are. Its menu switches to another account (the page's browser is made
// again with that account's profile, on the start page), adds one, renames
// one or removes one (after the user confirms: its profile and saved login
// are deleted, its runs stay in the history). A switch is refused while the
// platform runs, and the page's log says why.
#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "desk/core/platform_info.h"
#include "support/result.h"

class QToolButton;

namespace desk {

class MainWindow;
struct DeskState;

class AccountSelector : public QObject {
    Q_OBJECT
public:
    AccountSelector(MainWindow& window, DeskState& desk);

    // What the menu does once the user has chosen (and typed or confirmed);
    // each says why when it refuses (UTF-8), and logs that on the page too.
    support::Result<void> switchTo(Platform p, const std::string& name);
    support::Result<void> add(Platform p, const std::string& name);
    support::Result<void> rename(Platform p, const std::string& from, const std::string& to);
    // Deletes the account's profile folder and saved login: call only after
    // the user confirmed. The page's own account goes back to the default
    // account first (refused while the platform runs).
    support::Result<void> remove(Platform p, const std::string& name);

    // The button's text for the page ("账号：默认").
    QString shownText(Platform p) const;
    // Brings every page's button up to date with its account.
    void refresh();

signals:
    // The page's account changed (switched, or renamed in place).
    void accountChanged(desk::Platform platform);

private:
    void showMenu(Platform p);
    support::Result<void> refused(Platform p, support::Result<void> result);

    MainWindow& window_;
    DeskState& desk_;
    std::vector<QToolButton*> buttons_;  // by platform
};

}  // namespace desk
