#pragma once
// The history window's team view: the runs every desk pushed to the team
// database (filtered by desk, platform, target and account), what a run
// met, a product's observations from every desk in time order, and the
// changes between two runs of the same target whichever desks ran them.
// The ledger is read on the thread pool, never on the window's thread; a
// read that fails is shown above the lists.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/team/team_reads.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTabWidget;

namespace desk {

// Where the team view reads: set once at start when the desk has a team
// database (desk/shell/team_status.h).
void set_team_view_address(std::optional<team::TeamAddress> address);
std::optional<team::TeamAddress> team_view_address();

class TeamView : public QWidget {
    Q_OBJECT
public:
    explicit TeamView(QWidget* parent = nullptr);

    // Reads the desks and the runs again.
    void reload();
    // Shows one product's observations from every desk.
    void showProduct(const std::string& platform, const std::string& link);

private:
    template <class Work, class Show>
    void later(int& ticket, Work work, Show show);
    void reloadRuns();
    void runSelectionChanged();
    void showError(const std::string& what);

    std::shared_ptr<team::TeamReader> reader_;
    QComboBox* desk_ = nullptr;
    QComboBox* platform_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLabel* error_ = nullptr;
    QTableWidget* runs_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableWidget* items_ = nullptr;
    QTableWidget* observations_ = nullptr;
    QTableWidget* changes_ = nullptr;
    QLabel* changesNote_ = nullptr;
    std::vector<team::TeamRun> runRecords_;
    std::vector<team::RunItemRow> runItems_;
    // Only the answer to the latest question of each kind is shown.
    int desksTicket_ = 0, runsTicket_ = 0, selectionTicket_ = 0, productTicket_ = 0;
};

}  // namespace desk
