#pragma once
// The pacing settings of each platform's runs (the data directory's
// pacing.ini) in a form: jitter, back-off factor, its cap and the pages
// after which it ends, the daily page budget, and a switch for the whole.
// Saved settings are the ones the platforms' next waits and runs use; bad
// ones are refused with the file reader's own message and nothing is saved.
#include <QDialog>

#include <vector>

#include "desk/core/pacing.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace desk {

struct DeskState;

class PacingWindow : public QDialog {
    Q_OBJECT
public:
    explicit PacingWindow(DeskState& desk, QWidget* parent = nullptr);

    // Reads the file again into the form.
    void reload();
    // Checks the form, writes the file and hands the settings to the
    // platforms; false (and the form says why) when refused.
    bool save();
    // What the form says is wrong; empty when nothing is.
    QString problem() const;

private:
    struct Row {
        QCheckBox* on = nullptr;
        QLineEdit* jitter = nullptr;
        QLineEdit* backoff = nullptr;
        QLineEdit* cap = nullptr;
        QLineEdit* reset = nullptr;
        QLineEdit* budget = nullptr;
    };

    void fill(const PacingTable& table);
    // The settings a platform's row asks for, checked as the file's line would be.
    support::Result<PacingSettings> settingsOf(const Row& row) const;

    DeskState& desk_;
    std::vector<Row> rows_;  // by platform, in the registry's order
    QLabel* problem_ = nullptr;
};

}  // namespace desk
