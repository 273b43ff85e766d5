#pragma once
// Connects the window's buttons, lists and start-up hooks to the runs,
// tables, capture router, export and release check. Lives on the GUI thread.
#include <memory>
#include <vector>

#include "desk/core/page_state.h"
#include "desk/shell/startup_sequence.h"

namespace desk {

// The line in a page's log when its start button waits for the page's
// browser to be driven before the run starts (UTF-8).
inline constexpr const char* kRunWaitsForBrowserLine = "浏览器正在连接，连接后开始采集";

class CaptureRouter;
class CsvLineCache;
class HistoryWindow;
class PacingWindow;
class WatchScheduler;
class WatchWindow;
class DeskNotificationHandler;
class MainWindow;
class VerificationAlert;
struct DeskState;

class DeskWiring {
public:
    DeskWiring(MainWindow& window, DeskState& desk, DeskNotificationHandler& handler);
    ~DeskWiring();
    DeskWiring(const DeskWiring&) = delete;
    DeskWiring& operator=(const DeskWiring&) = delete;

    // The release step and the alarm worker of the window-creation steps.
    StartupHooks startup_hooks();
    // The alarm the steps started (null before), for what it has played.
    const VerificationAlert* alarm() const { return alarm_.get(); }

private:
    void bind_tables();
    void bind_buttons();
    // The start button: the run starts once its platform's browser is
    // driven (its capture on); until then the button waits, and the page's
    // log says why. Stop ends the wait.
    void start_clicked(Platform p);
    bool cancel_waiting_start(Platform p);
    // The window was closed: runs stop as their stop buttons stop them, the
    // alarm falls silent and the event loop returns.
    void end_program();
    void bind_store();
    // Before a shop run whose target's last run did not finish: continue
    // it (its id) or start afresh (0).
    long long ask_resume(Platform p);
    HistoryWindow* history_window();
    WatchWindow* watch_window();
    PacingWindow* pacing_window();

    MainWindow& window_;
    DeskState& desk_;
    DeskNotificationHandler& handler_;
    std::unique_ptr<CaptureRouter> router_;
    std::unique_ptr<VerificationAlert> alarm_;
    HistoryWindow* history_ = nullptr;     // owned by the window, made on first use
    WatchWindow* watches_ = nullptr;       // the same
    PacingWindow* pacing_ = nullptr;       // the same
    WatchScheduler* scheduler_ = nullptr;  // owned by the window, while there is a store
    // The tables' export lines, kept as rows come so an export converts only new rows.
    std::vector<std::unique_ptr<CsvLineCache>> csvLines_;
    // Per platform: the start waiting for its browser (its number; 0: none).
    std::vector<long long> waitingStart_;
    long long startsWaited_ = 0;
};

}  // namespace desk
