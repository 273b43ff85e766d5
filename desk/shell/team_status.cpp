/*
 * Connects the desk to the team database when one is configured. The constructor starts the desk
 * team and defines the team part of the page status line. It then either shows a setup error,
 * which stays because no timer runs to replace it, or starts a TeamSync and a timer. Every
 * kRefreshMs that timer nudges the sync and puts team_status_text of its status on every page.
 */
#include "desk/shell/team_status.h"

#include <QTimer>

#include "desk/app/desk_team.h"
#include "desk/shell/main_window.h"
#include "desk/shell/page_status_line.h"
#include "desk/shell/team_view.h"

namespace desk {

namespace {

// How often the pages look at the pusher, and nudge it to push what came.
constexpr int kRefreshMs = 2000;
const QString kPart = QStringLiteral("team");

}  // namespace

QString team_status_text(const team::SyncStatus& status)
{
    // Returns text only when rows wait and a reason is known. For example, pending 3 with a reason
    // gives the message with 3 and that reason; pending 0 gives an empty string, which hides the
    // part.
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
    // Its part of each platform page's status line.
    line_ = &PageStatusLine::of(window);
    line_->definePart(kPart, QStringLiteral("标签_团队库状态"),
                      QStringLiteral("background: #fff3cd; color: #8a1c1c; padding-left: 4px;"));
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
    if (line_)
        line_->setPart(kPart, text);
}

}  // namespace desk
