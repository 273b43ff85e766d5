/*
 * Dialog that edits each platform's pacing settings, one row per registered platform. reload reads
 * the pacing file into the rows. On Save, settingsOf turns each row into settings through the
 * file's own item checker and text reader. Only when every row is valid and the file is written
 * are the platforms' pacers given the new table. A failed save leaves the dialog open with the
 * reason in its problem label.
 */
#include "desk/shell/pacing_window.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"

namespace desk {

namespace {

// Up to six significant digits without trailing zeros: 0.25 gives "0.25", 3.0 gives "3".
QString number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

PacingWindow::PacingWindow(DeskState& desk, QWidget* parent) : QDialog(parent), desk_(desk)
{
    setObjectName(QStringLiteral("窗口_节奏设置"));
    setWindowTitle(QStringLiteral("节奏设置"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("留空的项不启用；保存后从下一次等待、下一次采集起生效。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* grid = new QGridLayout;
    const QStringList heads{QStringLiteral("平台"),
                            QStringLiteral("启用"),
                            QStringLiteral("随机抖动（0–0.9）"),
                            QStringLiteral("验证后放慢倍数（1–10）"),
                            QStringLiteral("放慢上限倍数"),
                            QStringLiteral("无验证几页后恢复"),
                            QStringLiteral("每日翻页上限")};
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(new QLabel(heads[c], this), 0, c);
    int r = 1;
    for (const auto& info : platform_infos()) {
        const QString name = QString::fromUtf8(info.name);
        Row row;
        grid->addWidget(new QLabel(QString::fromUtf8(info.label), this), r, 0);
        row.on = new QCheckBox(this);
        // Object names join the design text with the platform's name, so each row's controls can
        // be found by name.
        row.on->setObjectName(QStringLiteral("节奏_启用_") + name);
        grid->addWidget(row.on, r, 1);
        auto edit = [&](const QString& what, int column) {
            auto* e = new QLineEdit(this);
            e->setObjectName(QStringLiteral("节奏_") + what + QStringLiteral("_") + name);
            grid->addWidget(e, r, column);
            return e;
        };
        row.jitter = edit(QStringLiteral("抖动"), 2);
        row.backoff = edit(QStringLiteral("放慢倍数"), 3);
        row.cap = edit(QStringLiteral("放慢上限"), 4);
        row.reset = edit(QStringLiteral("恢复页数"), 5);
        row.budget = edit(QStringLiteral("每日上限"), 6);
        // Off, the platform's line goes; what the fields hold stays in sight.
        QObject::connect(row.on, &QCheckBox::toggled, this, [row](bool on) {
            for (QLineEdit* e : {row.jitter, row.backoff, row.cap, row.reset, row.budget})
                e->setEnabled(on);
        });
        rows_.push_back(row);
        ++r;
    }
    layout->addLayout(grid);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("节奏_提示"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color:#c00"));
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // Accepts only when saving succeeded; otherwise the dialog stays open showing the problem.
    QObject::connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this, [this] {
        if (save())
            accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    reload();
}

void PacingWindow::reload()
{
    problem_->clear();
    const auto table = read_pacing_file(desk_.dataDir);
    if (!table) {
        // The desk runs unpaced meanwhile; saving writes settings that can be read.
        problem_->setText(QStringLiteral("节奏设置有误，未启用：") + QString::fromStdString(table.error()));
        // An unreadable file fills every row as off, with its fields empty.
        fill(PacingTable{});
        return;
    }
    fill(*table);
}

void PacingWindow::fill(const PacingTable& table)
{
    // Rows and table entries are paired by position; extra entries on either side are left alone.
    for (std::size_t i = 0; i < rows_.size() && i < table.size(); ++i) {
        const PacingSettings& s = table[i];
        const Row& row = rows_[i];
        // Backoff fields are filled only for a factor above 1; otherwise cap and reset stay blank
        // too, whatever they hold.
        const bool backoff = s.backoffFactor > 1;
        row.jitter->setText(s.jitter > 0 ? number(s.jitter) : QString());
        row.backoff->setText(backoff ? number(s.backoffFactor) : QString());
        row.cap->setText(backoff ? number(s.backoffCap) : QString());
        row.reset->setText(backoff ? QString::number(s.backoffResetPages) : QString());
        row.budget->setText(s.dailyPageBudget > 0 ? QString::number(s.dailyPageBudget) : QString());
        // A row is on whenever its settings differ from the defaults. The fields' enabled state is
        // also set here, since setChecked emits toggled only when the check actually changes.
        const bool on = s != PacingSettings{};
        row.on->setChecked(on);
        for (QLineEdit* e : {row.jitter, row.backoff, row.cap, row.reset, row.budget})
            e->setEnabled(on);
    }
}

support::Result<PacingSettings> PacingWindow::settingsOf(const Row& row) const
{
    // An unchecked row means default settings, whatever its fields still hold.
    if (!row.on->isChecked())
        return PacingSettings{};
    // The fields as the file's line would hold them, read by the file's own reader.
    std::string line;
    const std::pair<const char*, QLineEdit*> fields[] = {{"jitter", row.jitter},
                                                         {"backoff", row.backoff},
                                                         {"backoff-cap", row.cap},
                                                         {"backoff-reset", row.reset},
                                                         {"budget", row.budget}};
    for (const auto& [key, edit] : fields) {
        const std::string value = edit->text().trimmed().toStdString();
        if (value.empty())
            continue;
        const std::string item = std::string(key) + "=" + value;
        // One at a time first, so a value with a space in it is read as one.
        if (auto checked = checkPacingItem(item); !checked)
            return support::failure(checked.error());
        // Empty fields are left out: jitter 0.2 and budget 500 alone give "jitter=0.2 budget=500".
        line += (line.empty() ? "" : " ") + item;
    }
    return pacingFromText(line);
}

bool PacingWindow::save()
{
    PacingTable table{};
    for (const auto& info : platform_infos()) {
        const auto i = static_cast<std::size_t>(info.platform);
        // A platform with no row or no table slot keeps default settings.
        if (i >= rows_.size() || i >= table.size())
            continue;
        auto settings = settingsOf(rows_[i]);
        // The first invalid row stops the save, with its platform label before the reason, and
        // nothing is written.
        if (!settings) {
            problem_->setText(QString::fromUtf8(info.label) + QStringLiteral("：") +
                              QString::fromStdString(settings.error()));
            return false;
        }
        table[i] = *settings;
    }
    // Pacers change only after the file is written, so the running desk and the file agree.
    if (auto written = write_pacing_file(desk_.dataDir, table); !written) {
        problem_->setText(QStringLiteral("节奏设置未保存：") + QString::fromStdString(written.error()));
        return false;
    }
    for (auto& state : desk_.platforms)
        state.pacer.setSettings(table[static_cast<std::size_t>(state.platform)]);
    problem_->clear();
    // Refilling shows the saved numbers in the dialog's own format and turns off rows that ended
    // up at the defaults.
    fill(table);
    return true;
}

QString PacingWindow::problem() const { return problem_->text(); }

}  // namespace desk
