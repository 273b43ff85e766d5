#pragma once
// The desk's watch runner: every half minute it starts the watches that are
// due, one at a time, on their platform's browser while that page is idle
// (no run of the user's going, no verification pending), and never takes a
// page from the user mid-run. A watch missed while the desk was closed is
// due at the next start and runs once. When a watch's run ends, the alerts it
// calls for go out off the GUI thread; the desktop channel shows them as the
// tray's notification.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desk/core/page_state.h"
#include "desk/run/run_outcome.h"
#include "desk/store/store.h"
#include "support/result.h"

class QSystemTrayIcon;
class QTimer;

namespace desk {

struct DeskState;

namespace watch {
class AlertSender;
struct Alert;
}  // namespace watch

class WatchScheduler : public QObject {
    Q_OBJECT
public:
    WatchScheduler(DeskState& desk, QObject* parent = nullptr);
    ~WatchScheduler() override;

    // Runs the watch as soon as its page is idle, due or not.
    void runNow(long long watchId);
    // Looks for due watches now (tests; the timer does it every half minute).
    void check();
    // Puts a page on another account (the window's switch); a watch that
    // names an account other than its page's waits for it. Unset: such a
    // watch waits until the user switches the page.
    std::function<support::Result<void>(Platform, const std::string&)> switchAccount;
    // The watch whose run is going, 0 for none.
    long long running() const { return current_ ? current_->watch.id : 0; }

    // The name a run's outcome goes by in alerts and the watch window.
    static std::string outcomeName(RunOutcome outcome);

signals:
    // A watch began or ended a run (the window shows its times and outcome).
    void watchesChanged();
    // A watch's run started on the platform.
    void runStarted(desk::Platform platform);

private:
    struct Current {
        WatchRecord watch;
        Platform platform{};
        long long runId = 0;
        bool started = false;  // false while a keyword watch's search page loads
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point lastBatch;
        long batches = 0;
        int emptyBatches = 0;
        std::optional<RunOutcome> endedEarly;  // the run ended before start_run returned
    };
    // A run, a verification or no browser holds the page.
    bool taken(Platform platform) const;
    // Not taken, and no page loading.
    bool idle(Platform platform) const;
    void begin(const WatchRecord& watch);
    void startRun();
    // Ends a keyword run whose pages are in or stopped coming, as `Quillan run` does.
    void supervise();
    void ended(long long watchId, long long runId, RunOutcome outcome);
    void showOnTray(const watch::Alert& alert, const std::string& text);

    DeskState& desk_;
    QTimer* timer_ = nullptr;
    QTimer* poll_ = nullptr;
    std::deque<long long> asked_;  // "run now", in order
    std::optional<Current> current_;
    std::unique_ptr<watch::AlertSender> sender_;
    QPointer<QSystemTrayIcon> tray_;
};

}  // namespace desk
