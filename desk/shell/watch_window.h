#pragma once
// The watch window: the watches kept in the store with their schedule, next
// due time and last outcome; add, edit, pause or resume, remove, and "run
// now" (handed to the desk's scheduler). Channel addresses hold tokens and
// are shown by their host only; editing keeps them unless new ones are given.
// A watch names the account its runs use, from the data directory's account
// book, or none for the platform's current account when it runs.
#include <QDialog>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "desk/store/store.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace desk {

class DeskStore;
class WatchScheduler;

// The form of one watch.
class WatchEditor : public QDialog {
    Q_OBJECT
public:
    // `watch`: the one to edit, or none for a new one. `accountsDir`: the
    // data directory whose account book offers the accounts.
    WatchEditor(const std::optional<WatchRecord>& watch, std::string accountsDir, QWidget* parent = nullptr);
    // The watch the form makes, once accepted.
    const WatchRecord& watch() const { return watch_; }

    void accept() override;

private:
    // The chosen platform's accounts; the one chosen stays chosen where the
    // platform has it too.
    void fillAccounts();

    WatchRecord watch_;
    std::string accountsDir_;
    QComboBox* platform_ = nullptr;
    QComboBox* account_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLineEdit* target_ = nullptr;
    QSpinBox* pages_ = nullptr;
    QSpinBox* delay_ = nullptr;
    QComboBox* scheduleKind_ = nullptr;
    QLineEdit* schedule_ = nullptr;
    QLineEdit* quiet_ = nullptr;
    QLineEdit* rules_ = nullptr;
    QSpinBox* repeat_ = nullptr;
    QPlainTextEdit* channels_ = nullptr;
    QLabel* error_ = nullptr;
};

class WatchWindow : public QWidget {
    Q_OBJECT
public:
    WatchWindow(std::shared_ptr<DeskStore> store, WatchScheduler* scheduler, QWidget* parent = nullptr);

    // The data directory whose account book the forms offer accounts from.
    void setAccountsDir(const std::string& dataDir) { accountsDir_ = dataDir; }
    // Reads the watches again.
    void reload();
    // Shows the window centred on `anchor` (the main window), sized and
    // moved to lie wholly within the available area of the anchor's screen;
    // a window already shown is only raised, where the user left it.
    void showOver(QWidget* anchor);
    // What the window says about the store; empty when all is read.
    QString problem() const;

private:
    long long selected() const;
    void addWatch();
    void editWatch();
    void togglePause();
    void removeWatch();
    void runNow();

    std::shared_ptr<DeskStore> store_;
    WatchScheduler* scheduler_ = nullptr;
    std::string accountsDir_;
    QTableWidget* list_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* pause_ = nullptr;
};

}  // namespace desk
