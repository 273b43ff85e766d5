#pragma once
// The window's side of the team database: the pusher of the store's outbox
// on a thread of its own, and a line at the foot of each platform page's log
// saying "团队库未同步：N条待上传" with the reason while rows wait and the
// last push failed. The window only reads the pusher's status (on a timer),
// so neither a push nor a server that does not answer ever holds it up.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "desk/shell/page_status_line.h"
#include "desk/team/team_sync.h"

class QTimer;

namespace desk {

class MainWindow;
struct DeskState;

// The line the pages show for a status; empty when there is nothing to say.
QString team_status_text(const team::SyncStatus& status);

class TeamLink : public QObject {
    Q_OBJECT
public:
    // Reads the team database's address (command line, environment, the
    // data directory's setting); with none the desk works as alone.
    TeamLink(MainWindow& window, DeskState& desk, const std::string& teamDbFromCommandLine);
    ~TeamLink() override;

    // What the pages show now (empty: the line is hidden).
    QString shown() const { return shown_; }
    bool pushing() const { return sync_ != nullptr; }

private:
    void refresh();
    void show(const QString& text);

    std::unique_ptr<team::TeamSync> sync_;
    QPointer<PageStatusLine> line_;  // the window's; null while no team database is set
    QTimer* timer_ = nullptr;
    QString setupError_;  // shown for good: the address or the desk id is wrong
    QString shown_;
};

}  // namespace desk
