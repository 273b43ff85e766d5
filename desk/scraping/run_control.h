#pragma once
// Run workers, waiting, scrolling and the start and stop sequences of the
// four platform pages.
//
// A run is a routine on its own std::jthread. Stopping requests a stop on
// its token; the run ends at its next wait (pause_pumping throws RunStopped,
// which the worker catches), and every effect a run has on shared state
// (rows, run flags, log lines through run_log_line) is taken under the
// worker's own lock after checking the token. Its browser calls pass the
// same check under the same lock at the moment the module carries them out
// (desk/browser/call_gate.h), on the GUI thread for the real module. So once
// stop() has returned, nothing more happens for that run, and no row is
// ever half written.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "desk/browser/browser.h"
#include "desk/core/page_state.h"

namespace desk {

struct DeskState;
struct PlatformState;

// Thrown inside a run worker to unwind the run when its stop was requested.
// Scraper code lets it pass (no catch-all around waits or row adds).
struct RunStopped {};

class RunWorker {
public:
    // Starts routine on a new thread at once.
    explicit RunWorker(std::function<void()> routine);
    // Never joins (the worker may be waiting on the GUI thread that destroys
    // this): requests a stop and lets the thread finish on its own.
    ~RunWorker();
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Starts a worker nobody keeps (the Pinduoduo login save, exports).
    static void launch(std::function<void()> routine);

    // Requests the stop and returns once the run can change nothing any
    // more; never waits for the thread itself. True, like ending a thread
    // that exists (also when the run had already ended by itself).
    bool stop();
    bool stopRequested() const;
    bool finished() const;
    // Tests: waits until the routine has returned or unwound.
    bool waitFinished(std::chrono::milliseconds limit) const;

    struct Control;

private:
    std::shared_ptr<Control> control_;
    std::jthread thread_;
};

// True on a run worker whose stop was requested.
bool run_stop_requested();
// On a run worker whose stop was requested: throws RunStopped. Elsewhere nothing.
void run_checkpoint();
// Holds the current run worker's lock after checking its stop (throws
// RunStopped when stopped); does nothing off a run worker. A guarded step
// must be short and must not wait on another thread: no browser call under
// it (the module takes the same lock on the GUI thread to carry it out).
class RunGuard {
public:
    RunGuard();
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    std::recursive_mutex* locked_ = nullptr;
};

// Runs step under a RunGuard.
template <typename Step>
decltype(auto) run_guarded(Step&& step)
{
    RunGuard guard;
    return step();
}
// On a stopped run: sends the key-up events for keys the run holds down,
// the one browser call that still goes out after the stop.
void release_keys_after_stop(const std::function<void()>& keysUp);
// A run flag written by a run (e.g. taobao_running := 1), never after its stop.
void set_run_flag(std::atomic<int>& flag, int value);
// log_line for run routines: never writes after the run's stop.
void run_log_line(PageState& page, std::string_view messageGbk);

enum class TimeUnit { Milliseconds, Seconds, Minutes, Hours };

// Waits the given time; 0 or less returns at once, a time too long for the
// clock waits as long as the clock can count. On a run worker it waits
// on the stop token (and throws RunStopped when stopped); on a thread with a
// Qt event loop (the GUI thread) it spins a local event loop; elsewhere it
// sleeps. Returns true.
bool pause_pumping(std::int64_t amount, TimeUnit unit = TimeUnit::Milliseconds);

// Serves the calling thread's pending Qt events (GUI thread); on a stopped
// run worker ends the run.
void serve_messages();

// pause_pumping(delay); Ctrl down, End down; 500 ms; Ctrl up, End up. If the
// run is stopped during the hold the keys are released before it ends.
void scroll_step(const BrowserRef& browser, std::int64_t delayMs);

// A text read as the C library's atoi reads it: leading blanks, a sign, the
// leading digits; 0 without digits. Saturates instead of overflowing.
std::int64_t read_leading_number(std::string_view text);

// The controls a platform page's runs use (design names, UTF-8); their
// defaults are the page defaults of the shell.
struct RunControlNames {
    const char* startButton;
    const char* stopButton;
    const char* modeTab;
    const char* delayField;
    const char* shopField;
    const char* exportButton;
    const char* clearButton;
};
const RunControlNames& run_control_names(Platform platform);

// The run delay: the platform's delay field read by its leading digits.
std::int64_t read_run_delay(const PageState& page);

// The most pages a run walks on a page count read from a page.
inline constexpr std::int64_t max_run_pages = 10000;
// The page count, or max_run_pages with a line in the page's log saying so
// when the count is larger (a broken or hostile page must not keep a run
// going for ever).
std::int64_t bounded_page_count(PageState& page, std::int64_t pages);

// What a platform's runs do: the keyword run (mode tab page 0 or any page
// but 1) and the shop run (page 1). Filled in by the platform scrapers.
struct RunRoutines {
    std::function<void()> keywordRun;
    std::function<void()> shopRun;
    std::function<void()> savePddLogin;  // Pinduoduo only: started beside every run
};

// The start and stop buttons' sequences (GUI thread). resumeRun: the id of
// an unfinished shop run of the same target that this run continues
// (resumable_run in run_resume.h), or 0.
void start_run(DeskState& desk, Platform platform, const RunRoutines& routines, long long resumeRun = 0);
// Returns what ending the worker reported (the Pinduoduo buttons change only on true).
bool stop_run(DeskState& desk, Platform platform);

}  // namespace desk
