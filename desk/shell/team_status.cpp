#include "desk/shell/team_status.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

#include "desk/app/desk_team.h"
#include "desk/shell/main_window.h"
#include "desk/shell/team_view.h"

namespace desk {

namespace {

// How often the pages look at the pusher, and nudge it to push what came.
constexpr int kRefreshMs = 2000;

}  // namespace

QString team_status_text(const team::SyncStatus& status)
{
    if (status.pending <= 0 || status.reason.empty())
        return {};
    return QStringLiteral("团队库未同步：%1条待上传（%2）")
        .arg(status.pending)
        .arg(QString::fromStdString(status.reason));
}

TeamLink::TeamLink(MainWindow& window, DeskState& desk, const std::string& teamDbFromCommandLine)
{
    DeskTeam team = start_desk_team(desk, teamDbFromCommandLine);
    if (!team.configured())
        return;
    // One line per platform page, over the foot of its log.
    QTabWidget* pages = window.pages();
    for (int i = 1; i < pages->count(); ++i) {
        QWidget* page = pages->widget(i);
        auto* log = page->findChild<QPlainTextEdit*>();
        if (!log)
            continue;
        const QRect at = log->geometry();
        auto* line = new QLabel(log->parentWidget());
        line->setObjectName(QStringLiteral("标签_团队库状态"));
        line->setGeometry(at.x(), at.y() + at.height() - 20, at.width(), 20);
        line->setStyleSheet(QStringLiteral("background: #fff3cd; color: #8a1c1c; padding-left: 4px;"));
        line->setWordWrap(false);
        line->hide();
        lines_.emplace_back(line);
    }
    if (!team.settings) {
        setupError_ = QStringLiteral("团队库未连接：%1").arg(QString::fromStdString(team.error));
        show(setupError_);
        return;
    }
    set_team_view_address(team.settings->address);
    sync_ = std::make_unique<team::TeamSync>(std::move(*team.settings), nullptr);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TeamLink::refresh);
    timer_->start(kRefreshMs);
}

TeamLink::~TeamLink()
{
    if (timer_)
        timer_->stop();
}

void TeamLink::refresh()
{
    sync_->nudge();
    show(team_status_text(sync_->status()));
}

void TeamLink::show(const QString& text)
{
    shown_ = text;
    for (const auto& line : lines_) {
        if (!line)
            continue;
        line->setText(text);
        line->setToolTip(text);
        line->setVisible(!text.isEmpty());
        line->raise();
    }
}

}  // namespace desk
