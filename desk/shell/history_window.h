#pragma once
// The history window: the runs kept in the store (newest first, filtered by
// platform and target), what a run met, a product's observations with a
// chart of its price and sales, and the changes between two runs of the same
// target, which can be written to a CSV file; beside them the team's ledger
// (team_view.h) and the verification meter (meter_view.h). Reads the runs
// on the GUI thread; every query is short and indexed. A read that fails (a
// damaged file, an I/O error) is shown as such above the lists, never as a
// list cut short.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "desk/core/page_state.h"
#include "desk/store/store.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTabWidget;
class QPushButton;

QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace desk {

class DeskStore;

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    HistoryWindow(std::shared_ptr<DeskStore> store, QWidget* parent = nullptr);

    // Shows the runs of one platform (-1: all) and reloads them.
    void showPlatform(int platform);
    // Where the account book is (the data directory): the runs then show
    // their account and can be filtered by it (removed ones marked so).
    void setAccountsDir(const std::string& dataDir);
    // Shows one account's runs of the platform shown (its key: the
    // account's folder, "" the default account; none: every account's).
    void showAccount(const std::optional<std::string>& key);
    // Shows one product's observations.
    void showProduct(int platform, const std::string& link);
    // The changes shown now (tests, export).
    const std::vector<ProductChange>& changes() const { return changes_; }
    // What the window says about reading the history; empty when all is read.
    QString readError() const;

private:
    void reloadRuns();
    // The account choices of the platform shown, from the book.
    void reloadAccounts();
    QString accountText(const RunRecord& run) const;
    void runSelectionChanged();
    void itemChosen(int row);
    void exportChanges();
    // Shows the first read error of the lists (or why there is no history).
    void showReadErrors();

    std::shared_ptr<DeskStore> store_;
    QComboBox* platform_ = nullptr;
    QLineEdit* target_ = nullptr;
    QComboBox* account_ = nullptr;
    std::string accountsDir_;
    QTableWidget* runs_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableWidget* items_ = nullptr;
    QTableWidget* observations_ = nullptr;
    QChartView* chart_ = nullptr;
    QTableWidget* changesTable_ = nullptr;
    QLabel* changesNote_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* error_ = nullptr;
    // The last read of each part of the window that failed, UTF-8.
    std::string runsError_, selectionError_, productError_;
    std::vector<RunRecord> runRecords_;
    std::vector<RunItem> runItems_;
    int itemsPlatform_ = 0;
    std::vector<ProductChange> changes_;
};

// Texts shown for runs (UTF-8).
QString run_end_text(RunEnd end);
QString run_kind_text(RunKind kind);
QString platform_text(int platform);

}  // namespace desk
