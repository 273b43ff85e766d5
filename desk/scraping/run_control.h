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
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <optional>
#include <thread>

#include "desk/browser/browser.h"
#include "desk/core/page_state.h"
#include "desk/run/run_events.h"
#include "desk/run/run_outcome.h"
#include "desk/run/run_request.h"
#include "desk/core/platform_info.h"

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

    // Starts a worker nobody keeps (a login save beside a run, exports).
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
// A run flag written by a run (its platform's running := 1), never after its stop.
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

// The controls a platform page's runs use (design names, UTF-8): the
// platform's descriptor's; their defaults are the page defaults.
using RunControlNames = PageControls;
const RunControlNames& run_control_names(Platform platform);

// The run delay: the platform's delay field read by its leading digits.
std::int64_t read_run_delay(const PageState& page);
// The delay a platform page starts with (its page default).
std::int64_t default_run_delay(Platform platform);

// The most pages a run walks on a page count read from a page.
inline constexpr std::int64_t max_run_pages = 10000;
// The page count, or max_run_pages with a line in the run's log saying so
// when the count is larger (a broken or hostile page must not keep a run
// going for ever).
std::int64_t bounded_page_count(const RunEvents& events, std::int64_t pages);

// A run's routine: does what the request asks, reports through the events
// and says how it ended (a stop unwinds it instead, RunStopped). A routine
// that needs neither may be given as a plain callable.
class RunRoutine {
public:
    using Body = std::function<RunOutcome(const RunRequest&, const RunEvents&)>;

    RunRoutine() = default;
    RunRoutine(std::nullptr_t) {}
    template <typename F>
    requires std::invocable<F&, const RunRequest&, const RunEvents&> RunRoutine(F body) : body_(std::move(body)) {}
    template <typename F>
    requires(std::invocable<F&> && !std::invocable<F&, const RunRequest&, const RunEvents&>) RunRoutine(F body)
        : body_([body = std::move(body)](const RunRequest&, const RunEvents&) mutable {
              body();
              return RunOutcome::Finished;
          })
    {}

    explicit operator bool() const { return static_cast<bool>(body_); }
    RunOutcome operator()(const RunRequest& request, const RunEvents& events) const { return body_(request, events); }

private:
    Body body_;
};

// What a platform's runs do: the keyword run and the shop run. Filled in by
// the platform scrapers.
struct RunRoutines {
    RunRoutine keywordRun;
    RunRoutine shopRun;
    std::function<void()> saveLoginBesideRun;  // platforms that save their login beside every run
};

// The request the platform page's controls make (the window's form, GUI
// thread): shop run on mode tab page 1, else keyword run; the shop field,
// the delay field and the sort box as live sources, since the runs have
// always read them as they went. resumeRun: see RunRequest.
RunRequest page_run_request(DeskState& desk, Platform platform, long long resumeRun = 0);
// The events as the window shows them: each log line and each batch's
// tally ("本次共抓取数据【N】重复数据【M】") as a line of the page's log.
RunEvents page_run_events(PlatformState& state);

// A run going, as its routine and the readers of its captured responses see it.
struct RunTally;  // what the run read and was told, for its end (run_control.cpp)
struct ActiveRun {
    RunRequest request;
    RunEvents events;  // log, page and rows events never come after the run's stop
    std::shared_ptr<RunTally> tally;
};
// The platform's run started last, while its worker lives; otherwise the
// request and events of the platform page (a reader called without a run).
std::shared_ptr<const ActiveRun> run_of(DeskState& desk, Platform platform);

// The platform's daily page budget as it stands: the pages its runs started
// today turned (from the store) against its pacing's budget (0: none).
struct DayBudget {
    long long limit = 0;
    long long turned = 0;
    bool spent() const { return limit > 0 && turned >= limit; }
};
DayBudget day_budget(DeskState& desk, Platform platform);
// The log line of a run the budget stops (GBK).
std::string budget_spent_line(long long budget);
// The log line of a run whose waits the back-off has changed (GBK): slowed
// by `factor` (the wait it made), or back to the set delay (factor 1).
std::string backoff_line(double factor, std::int64_t delayMs, std::int64_t waitMs);

// Starts a run (GUI thread): marks the buttons, begins the run's history,
// and runs the routine for the request's kind on a new worker. The events
// hear of the run until it ends; `ended` comes once, with how.
//
// The run is paced as the platform's pacing says (request.paceWait): its
// waits of the run delay jittered and backed off after verifications, and a
// run that spends the day's page budget stops with RunOutcome::Budget (one
// started with the budget spent ends so at once, before anything starts).
void start_run(DeskState& desk, RunRequest request, const RunRoutines& routines, RunEvents events);
// The start button: the request of the platform page's controls and the
// page's events.
void start_run(DeskState& desk, Platform platform, const RunRoutines& routines, long long resumeRun = 0);
// The stop button's sequence. why: how the run ends (unset: stopped, or
// ended on a verification when one is pending; a front that ends a run as
// finished has it judged finished, empty or short as a run that ends by
// itself is: desk/run/run_yield.h). Returns what ending the
// worker reported (some platforms change their buttons only on true).
bool stop_run(DeskState& desk, Platform platform, std::optional<RunOutcome> why = std::nullopt);

}  // namespace desk
