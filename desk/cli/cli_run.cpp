#include "desk/cli/cli_run.h"

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desk/app/desk_startup.h"
#include "desk/core/data_dir.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/module_startup.h"
#include "desk/browser/qt/qt_browser.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/cli/cli_sync.h"
#include "desk/cli/cli_front.h"
#include "desk/cli/exit_codes.h"
#include "desk/cli/platform_addresses.h"
#include "desk/cli/run_history.h"
#include "desk/cli/run_options.h"
#include "desk/cli/run_output.h"
#include "desk/cli/run_summary.h"
#include "desk/core/accounts.h"
#include "desk/core/activity_log.h"
#include "desk/core/data_lock.h"
#include "desk/core/page_defaults.h"
#include "desk/core/desk_state.h"
#include "desk/core/serve_events.h"
#include "desk/scraping/capture_router.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/lost_browser.h"
#include "desk/scraping/run_control.h"
#include "desk/platforms/scraper_registry.h"
#include "support/text.h"

namespace desk::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_printMutex;

void printOut(const std::string& utf8)
{
    std::lock_guard lock(g_printMutex);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printErr(const std::string& utf8)
{
    std::lock_guard lock(g_printMutex);
    const std::string line = "Quillan run: " + utf8 + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Serves the GUI thread's events for about `ms` milliseconds.
void serveFor(int ms) { serve_events_for(ms); }

// The desk's notification handler, which also remembers the last page
// that failed to load.
class CliHandler : public DeskNotificationHandler {
public:
    using DeskNotificationHandler::DeskNotificationHandler;

    void OnLoadError(const BrowserRef& browser, const std::string& url, int code) override
    {
        DeskNotificationHandler::OnLoadError(browser, url, code);
        std::lock_guard lock(mutex_);
        failedUrl_ = url;
        failedAt_ = Clock::now();
    }

    // The address of a load that failed at least `settleMs` ago, once.
    std::optional<std::string> takeLoadError(int settleMs)
    {
        std::lock_guard lock(mutex_);
        if (!failedUrl_ || Clock::now() - failedAt_ < std::chrono::milliseconds(settleMs))
            return std::nullopt;
        auto url = std::move(failedUrl_);
        failedUrl_.reset();
        return url;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> failedUrl_;
    Clock::time_point failedAt_;
};

struct Outcome {
    int code = exit_finished;
    std::string name = "finished";
    std::string detail;
    RunOutcome run = RunOutcome::Finished;  // how the run itself ended, for its history
};

// How `Quillan run` reports a run's end: its exit code and outcome name,
// the name the history gives it (unreachable and login-required are this
// front's older, finer names for runs the history calls failed and login).
Outcome ending(RunOutcome run, std::string detail = {})
{
    const std::string name = run_end_name(stored_run_end(run));
    switch (run) {
    case RunOutcome::Finished: return {exit_finished, name, std::move(detail), run};
    case RunOutcome::Empty:
        return {exit_empty, name,
                detail.empty() ? "no product was read: the page may have changed or the login expired" : detail, run};
    case RunOutcome::Short:
        return {exit_short, name, detail.empty() ? "the platform states more pages or products than were read" : detail,
                run};
    case RunOutcome::Verification: return {exit_verification, name, std::move(detail), run};
    case RunOutcome::Budget:
        return {exit_budget, name, detail.empty() ? "the platform's daily page budget is spent" : detail, run};
    case RunOutcome::TimeLimit: return {exit_timeout, name, std::move(detail), run};
    case RunOutcome::Unreachable: return {exit_unreachable, "unreachable", std::move(detail), run};
    case RunOutcome::LoginRequired: return {exit_unreachable, "login-required", std::move(detail), run};
    case RunOutcome::ShopNotFound:
    case RunOutcome::Stopped:
    case RunOutcome::DeskClosed:
    case RunOutcome::BrowserLost:
    case RunOutcome::BrowserFailed: break;
    }
    return {exit_failed, name, std::move(detail), run};
}

// A signal ends the run as the stop button does.
Outcome signalled()
{
    const bool interrupt = stop_signal() == SIGINT;
    return {stop_signal_exit_code(), interrupt ? "interrupted" : "terminated", interrupt ? "SIGINT" : "SIGTERM",
            RunOutcome::Stopped};
}

class CliRun {
public:
    CliRun(RunOptions options, DeskState& desk)
        : o_(std::move(options)), request_(request()), desk_(desk), state_(desk.of(o_.platform))
    {}

    int execute(RunOutput& output, const Clock::time_point started);

private:
    // The reasons to end the run early, checked between every step.
    std::optional<Outcome> checkAbort();
    // Serves events until done() or the limit; an early end reason wins.
    std::optional<Outcome> waitFor(const std::function<bool()>& done, int limitMs, const Outcome& onLimit);
    // Loads the address and waits until it is there; `loading`: the browser
    // is loading it already (its first address).
    std::optional<Outcome> open(const std::string& url, bool loading = false);
    std::optional<Outcome> startBrowser();
    CaptureReceivers limitPages(CaptureReceivers receivers);
    // The run the arguments ask for, and how this front follows it.
    RunRequest request() const;
    RunEvents events();
    Outcome supervise(RunOutput& output);
    // Prints the lines of the platform page's activity log as they are written.
    void printLogLine(const PageState& log, const std::string& lineGbk);
    void printSummary(const Outcome& outcome, const RunOutput& output);
    std::int64_t quietLimitMs() const;
    std::string pageCountText() const;

    RunOptions o_;
    RunRequest request_;
    DeskState& desk_;
    PlatformState& state_;
    Clock::time_point started_;
    std::optional<Clock::time_point> deadline_;

    std::unique_ptr<qt::QtBrowserModule> module_;
    std::unique_ptr<CliHandler> handler_;
    std::unique_ptr<CaptureRouter> router_;
    QWidget* container_ = nullptr;
    BrowserRef browser_;

    std::atomic<bool> verificationSeen_{false};
    std::atomic<bool> browserLost_{false};  // the run's browser went: the run ended as failed
    bool verificationAnnounced_ = false;
    Clock::time_point lastLoginCheck_{};

    // Told by the run's events as it goes (run worker, capture delivery).
    std::atomic<long> batches_{0};
    std::atomic<bool> resultsRanOut_{false};
    std::atomic<int> emptyPages_{0};
    std::atomic<long> knownPages_{0};
    std::atomic<std::int64_t> lastBatchMs_{0};
    std::mutex endedMutex_;
    std::optional<RunOutcome> ended_;
    std::atomic<bool> routineEnded_{false};  // the run's end was told (its routine returned, or a stop)
    long long runId_ = 0;                    // the run's id in the store, for the summary (0: none)
};

// Lets the GUI thread's wait look at its conditions again (any thread).
void wake()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}

// How long the end waits at most for bodies still on their way once the
// routine returned: a response that never ends must not hold the run.
constexpr int kCapturesSettleLimitMs = 30000;

std::int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::optional<Outcome> CliRun::checkAbort()
{
    if (stop_signal() != 0)
        return signalled();
    // The flag may be cleared again soon after it was set; a stopping run
    // goes by the latch that the capture rules leave.
    const bool pending = desk_.verification_pending.load() == 1;
    if ((pending || verificationSeen_.load()) && o_.onVerification == VerificationPolicy::Stop)
        return ending(RunOutcome::Verification, "the platform asks for a verification");
    if (pending && !verificationAnnounced_) {
        verificationAnnounced_ = true;
        printOut("verification pending: waiting for it to be passed (--on-verification wait)");
    } else if (!pending && verificationAnnounced_) {
        verificationAnnounced_ = false;
        printOut("verification passed: the run goes on");
    }

    if (browser_) {
        if (auto failed = handler_->takeLoadError(1000)) {
            // A load cut short by the next one is no failure; a page the
            // engine could not reach shows its error page.
            const std::string href = evaluateScript(browser_, "location.href");
            if (href.rfind("chrome-error:", 0) == 0)
                return ending(RunOutcome::Unreachable, "could not load " + support::toUtf8(*failed));
        }
        if (msSince(lastLoginCheck_) >= 500) {
            lastLoginCheck_ = Clock::now();
            const std::string url = support::toUtf8(currentUrl(browser_));
            if (is_login_address(o_.platform, url))
                return ending(RunOutcome::LoginRequired, "the platform asks to log in: " + url);
        }
    }
    if (browserLost_.load())
        return ending(RunOutcome::BrowserLost, "browser lost");
    if (deadline_ && Clock::now() >= *deadline_)
        return ending(RunOutcome::TimeLimit, "--timeout ran out");
    return std::nullopt;
}

std::optional<Outcome> CliRun::waitFor(const std::function<bool()>& done, int limitMs, const Outcome& onLimit)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (auto abort = checkAbort())
            return abort;
        if (done())
            return std::nullopt;
        if (timer.elapsed() > limitMs)
            return onLimit;
        serveFor(100);
    }
}

std::optional<Outcome> CliRun::open(const std::string& url, bool loading)
{
    printOut("open " + url);
    // The document on screen is marked, so the one before is not taken for
    // the new one. A first address has only the engine's empty document
    // before it, which is told apart by its own address.
    if (!loading) {
        evaluateScript(browser_, "window.quillanStale = true");
        loadUrl(browser_, support::toGbk(url));
    }
    const std::string base = url.substr(0, url.find('?'));
    bool failed = false;
    auto outcome = waitFor(
        [&] {
            if (support::toUtf8(currentUrl(browser_)).rfind(base, 0) != 0)
                return false;
            if (loading && evaluateScript(browser_, "location.href") == "about:blank")
                return false;
            // The engine's own page for an address it could not reach.
            failed = evaluateScript(browser_, "location.href").rfind("chrome-error:", 0) == 0;
            return failed ||
                   evaluateScript(browser_, "String(document.readyState == 'complete' && !window.quillanStale)") ==
                       "true";
        },
        90000, ending(RunOutcome::Unreachable, "the page did not load: " + url));
    if (!outcome && failed)
        return ending(RunOutcome::Unreachable, "could not load " + url);
    return outcome;
}

std::optional<Outcome> CliRun::startBrowser()
{
    module_ = std::make_unique<qt::QtBrowserModule>();
    handler_ = std::make_unique<CliHandler>(desk_);
    router_ = std::make_unique<CaptureRouter>(desk_, limitPages(capture_receivers(desk_)));
    handler_->setCaptureRouter(
        [this](const BrowserRef&, const std::string& url, const std::string& requestId) {
            const int capture = router_->on_capture_request(url, requestId);
            if (desk_.verification_pending.load() == 1)
                verificationSeen_.store(true);
            return capture;
        },
        [this](const BrowserRef&, const std::string& url, const std::string& body, const std::string& requestId) {
            router_->on_captured_response(url, body, requestId);
        });
    handler_->setBrowserLostRoutine([this](const BrowserRef& browser) {
        end_runs_on_lost_browser(desk_, browser);
        browserLost_.store(true);
    });
    desk_.module = module_.get();
    initialise_browser_module(*module_, handler_.get(), desk_.runDir);
    handler_->setCookieStore(module_->GetCookieStore());

    // The platform's browser with the desk's profile folder, in a container
    // that the offscreen platform never puts on a screen.
    const int fixedWidth = platform_info(o_.platform).browser.fixedWidth;
    container_ = new QWidget;
    container_->resize(fixedWidth ? fixedWidth : 1200, 900);
    container_->show();
    // On the platform's start page, as the desk opens it (also the first
    // sign that the platform can be reached): it loads while the browser's
    // DevTools session comes up.
    const std::string start = start_address(o_.platform);
    browser_ = create_platform_browser(*module_, desk_.runDir, o_.platform,
                                       {container_, container_->width(), container_->height()}, start,
                                       state_.account().folder);
    if (!browser_)
        return ending(RunOutcome::BrowserFailed, "the embedded browser could not be made");
    state_.setBrowser(browser_, browser_->GetHostWindow());
    desk_.setCurrent(browser_, module_->GetCookieStore());
    // The run starts once the browser is driven, its capture on.
    const Outcome didNotStart = ending(RunOutcome::BrowserFailed, "the embedded browser did not start");
    if (auto abort = waitFor([&] { return !qt::awaiting_session(browser_); }, 120000, didNotStart))
        return abort;
    if (!browser_->IsDrivable())
        return didNotStart;
    return open(start, true);
}

CaptureReceivers CliRun::limitPages(CaptureReceivers receivers)
{
    if (request_.shop() || request_.pageLimit <= 0)
        return receivers;
    // A keyword run takes no page beyond --pages: a body that comes once the
    // last page is in is not read. Pages are counted as the run reports its
    // batches, so the pages counted are the pages read.
    auto limit =
        [this](std::function<void(int, const std::string&)> read) -> std::function<void(int, const std::string&)> {
        if (!read)
            return read;
        return [this, read](int kind, const std::string& body) {
            if (batches_.load() >= request_.pageLimit)
                return;
            read(kind, body);
        };
    };
    for (auto& [platform, read] : receivers)
        read = limit(read);
    return receivers;
}

std::int64_t CliRun::quietLimitMs() const
{
    // How long a keyword run may bring no new page before its results are
    // taken to have run out: a few of the platform's page cycles.
    const auto limit = platform_info(o_.platform).run.quietLimitMs;
    return limit ? limit(request_.delay()) : 60000;
}

std::string CliRun::pageCountText() const
{
    if (!o_.shopRun && o_.pages)
        return std::to_string(*o_.pages);
    long known = knownPages_.load();
    if (platform_info(o_.platform).run.shopPagesKept && o_.shopRun)
        known = state_.shop_pages.load();
    return known > 0 ? std::to_string(known) : std::string("?");
}

RunRequest CliRun::request() const
{
    RunRequest r;
    r.platform = o_.platform;
    r.kind = o_.shopRun ? RunRequest::Kind::Shop : RunRequest::Kind::Keyword;
    r.target = support::toGbk(o_.target);  // as the page's fields hold it
    r.delayMs = o_.delayMs ? *o_.delayMs : default_run_delay(o_.platform);
    r.sort = o_.sortIndex.value_or(0);
    r.pageLimit = o_.pages.value_or(0);
    r.account = o_.account;
    return r;
}

RunEvents CliRun::events()
{
    // The run's lines go to the platform page's activity log, which is
    // printed as it is written (printLogLine).
    PageState& page = state_.page;
    RunEvents e;
    e.logLine = [&page](const std::string& line) { log_line(page, line); };
    e.pageBegun = [this](long, long pages) {
        // The page count shown is the one the shop run tells in its log.
        if (platform_info(o_.platform).run.pagesToldByShopRun)
            knownPages_.store(pages);
    };
    e.rowsAdded = [this, &page](long products, long duplicates) {
        const long number = ++batches_;
        lastBatchMs_.store(msSince(started_));
        // Two pages in a row with nothing new: the results have run out
        // (a run may read its last page again; a reload brings page 1 again).
        if (products - duplicates > 0)
            emptyPages_.store(0);
        else if (++emptyPages_ >= 2)
            resultsRanOut_.store(true);
        log_line(page, batch_tally_text(products, duplicates) + " | page " + std::to_string(number) + "/" +
                           pageCountText() + ", rows " + std::to_string(state_.table->rowCount()));
    };
    // The verification flag may be cleared again soon after it was set; a
    // stopping run goes by this latch.
    e.verificationMet = [this] { verificationSeen_.store(true); };
    e.ended = [this](RunOutcome outcome) {
        {
            std::lock_guard lock(endedMutex_);
            ended_ = outcome;
        }
        routineEnded_.store(true);
        wake();
    };
    return e;
}

void CliRun::printLogLine(const PageState& log, const std::string& lineGbk)
{
    if (&log != &state_.page)
        return;
    std::size_t at = 0;
    for (auto end = lineGbk.find("\r\n"); end != std::string::npos; end = lineGbk.find("\r\n", at)) {
        printOut(support::toUtf8(lineGbk.substr(at, end - at)));
        at = end + 2;
    }
}

Outcome CliRun::supervise(RunOutput& output)
{
    RunRoutines routines = run_routines(desk_, o_.platform);
    // The login save beside a run is waited for before the end,
    // so the cookie file is never left half written.
    auto saved = std::make_shared<std::atomic<bool>>(routines.saveLoginBesideRun == nullptr);
    if (routines.saveLoginBesideRun)
        routines.saveLoginBesideRun = [save = routines.saveLoginBesideRun, saved] {
            save();
            saved->store(true);
            wake();
        };
    printOut(std::string("start ") + platform_name(o_.platform) + (o_.shopRun ? " shop run " : " keyword run ") +
             o_.target);
    const std::int64_t beganMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    start_run(desk_, request_, routines, events());
    lastBatchMs_.store(msSince(started_));
    // Its id in the store, handed on in the summary (a watch's run-due reads the run by it).
    runId_ = desk_.store ? desk_.store->activeRun(o_.platform) : 0;
    if (!runId_ && desk_.store && desk_.store->store())
        // It ended already: the platform's last run of the target, if begun just now.
        if (auto last = desk_.store->store()->lastRun(store_platform(o_.platform),
                                                      o_.shopRun ? RunKind::Shop : RunKind::Keyword, o_.target);
            last && *last && (*last)->startedAt >= beganMs)
            runId_ = (*last)->id;

    std::optional<Outcome> outcome;
    std::optional<Clock::time_point> routineEnded;
    std::size_t writtenRows = 0;
    Clock::time_point lastWrite = Clock::now();
    std::int64_t checkpointEveryMs = 2000;
    // The run's work is done once its routine has returned and every body
    // captured for it has been read into the table. Both come as events on
    // this thread (the routine's end wakes it; the module's deliveries and
    // its network events do), so the end is seen as soon as it is reached;
    // the tick is only for the checks below, which go by the clock.
    const auto workDone = [this] { return routineEnded_.load() && module_->capturesSettled(); };
    while (!outcome) {
        serve_events_until(workDone, 100);
        if (auto abort = checkAbort()) {
            outcome = abort;
            break;
        }
        // Rows go to the file as they come, so a kill leaves the file with
        // what was gathered up to the last checkpoint. A large file is
        // rewritten less often: checkpoints take at most a twentieth of the time.
        const std::size_t rows = state_.table->rowCount();
        if (rows != writtenRows && msSince(lastWrite) >= checkpointEveryMs) {
            const auto writeStart = Clock::now();
            if (auto written = output.write(*state_.table); !written) {
                outcome = Outcome{exit_output_failed, "output-failed", written.error(), RunOutcome::Stopped};
                break;
            }
            writtenRows = rows;
            lastWrite = Clock::now();
            checkpointEveryMs = std::max<std::int64_t>(2000, 20 * msSince(writeStart));
        }
        auto worker = state_.worker;
        if (worker && (routineEnded_.load() || worker->finished())) {
            // Responses the last steps brought are still read: the run ends
            // once none is outstanding.
            if (!routineEnded)
                routineEnded = Clock::now();
            if (module_->capturesSettled() || msSince(*routineEnded) >= kCapturesSettleLimitMs) {
                std::lock_guard lock(endedMutex_);
                const RunOutcome run = ended_.value_or(RunOutcome::Finished);
                outcome =
                    ending(run, run == RunOutcome::ShopNotFound ? platform_info(o_.platform).run.shopNotFound : "");
            }
            continue;
        }
        // The shop runs end by themselves, or, on a platform whose shop run
        // ends when it says it has no more, when that word comes; should it
        // never come, it ends like a keyword run whose pages stopped coming,
        // so the data directory is never held for ever.
        if (o_.shopRun && platform_info(o_.platform).run.shopRunEndsItself)
            continue;
        if (o_.shopRun) {
            if (desk_.verification_pending.load() == 0 && msSince(started_) - lastBatchMs_.load() > quietLimitMs())
                outcome = ending(RunOutcome::Finished, "no further page came");
        } else if (request_.pageLimit > 0 && batches_.load() >= request_.pageLimit)
            outcome = ending(RunOutcome::Finished, "pages reached");
        else if (resultsRanOut_.load())
            outcome = ending(RunOutcome::Finished, "the last pages brought nothing new");
        else if (desk_.verification_pending.load() == 0 && msSince(started_) - lastBatchMs_.load() > quietLimitMs())
            outcome = ending(RunOutcome::Finished, "no further page came");
    }

    // Told before the stop below, which tells the run's end as well.
    const bool routineReturned = routineEnded_.load();
    // The stop button: the run ends at its next step, flags cleared, rows
    // kept; the history tells a run that reached its end from one that was
    // cut short.
    stop_run(desk_, o_.platform, outcome->run);
    {
        // A run this front ends as finished is judged by what it read, as a
        // run that ends by itself is.
        std::lock_guard lock(endedMutex_);
        if (outcome->run == RunOutcome::Finished && ended_ &&
            (*ended_ == RunOutcome::Empty || *ended_ == RunOutcome::Short))
            outcome = ending(*ended_);
    }
    if (auto worker = state_.worker) {
        if (routineReturned) {
            // Its routine has returned: nothing is left for the worker that
            // needs this thread.
            worker->waitFinished(std::chrono::seconds(30));
        } else {
            QElapsedTimer timer;
            timer.start();
            while (!worker->finished() && timer.elapsed() < 30000)
                serveFor(50);
        }
    }
    serve_events_until([&] { return saved->load(); }, 10000);
    return *outcome;
}

void CliRun::printSummary(const Outcome& outcome, const RunOutput& output)
{
    std::string line = "summary: exit=" + std::to_string(outcome.code) + " outcome=" + outcome.name +
                       " platform=" + platform_name(o_.platform) + " run=" + (o_.shopRun ? "shop" : "keyword") +
                       " pages=" + std::to_string(batches_.load()) +
                       " rows=" + std::to_string(state_.table ? state_.table->rowCount() : 0) +
                       " written=" + std::to_string(output.rowsWritten()) +
                       " run-id=" + std::to_string(outcome.code == exit_not_kept ? 0 : runId_) + " " +
                       summary_account_field(desk_.of(o_.platform).account().name) + " file=" + output.path() +
                       " seconds=" + std::to_string(msSince(started_) / 1000);
    if (!outcome.detail.empty())
        line += " (" + outcome.detail + ")";
    printOut(line);
}

int CliRun::execute(RunOutput& output, const Clock::time_point started)
{
    started_ = started;
    if (o_.timeoutS)
        deadline_ = started + std::chrono::seconds(*o_.timeoutS);

    prepare_desk_state(desk_);
    // With a team database the run is queued for it as the store keeps it.
    const DeskTeam team = start_desk_team(desk_, o_.teamDb);
    listen_to_log_lines([this](const PageState& log, const std::string& line) { printLogLine(log, line); });

    // A platform whose page budget for the day is spent is not touched.
    std::optional<Outcome> early;
    if (const DayBudget budget = day_budget(desk_, o_.platform); budget.spent()) {
        log_line(state_.page, budget_spent_line(budget.limit));
        early = ending(RunOutcome::Budget);
    }
    if (!early)
        early = startBrowser();
    if (!early && !o_.shopRun)
        early = open(search_address(o_.platform, o_.target));
    const Outcome outcome = early ? *early : supervise(output);
    if (early)
        stop_run(desk_, o_.platform, early->run);

    // The rows handed to the store are committed, and so in the table,
    // before the file is written from it.
    if (desk_.store)
        desk_.store->flush();
    flush_log();
    Outcome final = outcome;
    if (auto written = output.write(*state_.table); !written) {
        printErr("cannot write the output file: " + written.error());
        final = Outcome{exit_output_failed, "output-failed", written.error()};
    }
    // Every row gathered is in the store before the process ends, or the
    // run says it is not: a store that could not be used, or that failed
    // at a commit, leaves the run out of the history.
    close_desk_store(desk_);
    flush_log();
    const std::string shortfall = history_shortfall(desk_);
    if (!shortfall.empty())
        printErr(shortfall);
    if (const int code = exit_code_with_history(final.code, shortfall); code != final.code)
        final = Outcome{code, "not-kept", "the run is not kept in the history"};
    else if (final.code != exit_finished)
        printErr(final.name + ": " + final.detail);
    push_after_run(team, printOut, printErr);
    printSummary(final, output);

    // The views and profiles close so the logins reach the disk.
    browser_.reset();
    state_.setBrowser(nullptr, nullptr);
    desk_.setCurrent(nullptr, nullptr);
    delete container_;
    container_ = nullptr;
    module_.reset();
    return final.code;
}

// The summary of a run that ended before its browser started; `account`:
// the name of the account it was to use ("" when not known yet).
int endEarly(const RunOptions& o, int code, const std::string& outcome, const std::string& account)
{
    printOut("summary: exit=" + std::to_string(code) + " outcome=" + outcome +
             " platform=" + platform_name(o.platform) + " run=" + (o.shopRun ? "shop" : "keyword") +
             " pages=0 rows=0 written=0 run-id=0 " + summary_account_field(account) + " file=" + o.out + " seconds=0");
    return code;
}

}  // namespace

int run_main(int argc, char** argv)
{
    install_stop_signals();
    const ParsedArguments parsed = parse_run_arguments(command_arguments(argc, argv));
    if (parsed.kind == ParsedArguments::Kind::Help)
        return answer_help(run_usage_text());
    if (parsed.kind == ParsedArguments::Kind::Error)
        return refuse_arguments("run", parsed.error, run_usage_text());
    const RunOptions& options = parsed.options;
    if (options.sandbox && !sandbox_built_in()) {
        std::fprintf(stderr, "Quillan run: this build has no sandbox (configure with tests on)\n");
        return exit_bad_arguments;
    }

    static DeskState desk;
    // Each run writes what it gathers; the window's collections stay as they are.
    desk.storeCollections = false;
    set_desk_folders(desk, program_folder(), options.dataDir);
    // The platform's pacing: the data directory's settings with the options over them.
    if (auto pacing = load_desk_pacing(desk, options.platform, options.pacing); !pacing) {
        std::fprintf(stderr, "Quillan run: pacing: %s\n", pacing.error().c_str());
        return exit_bad_arguments;
    }

    // The account whose profile and saved login the run uses: the one named,
    // else the one the platform's page uses now.
    {
        const auto book = AccountBook::load(desk.dataDir);
        if (!book) {
            printErr(book.error());
            return endEarly(options, exit_failed, "failed", options.account);
        }
        const std::string platform = platform_info(options.platform).name;
        const auto account = book->find(platform, options.account.empty() ? book->current(platform) : options.account);
        if (!account) {
            std::fprintf(stderr, "Quillan run: --account: %s\n", account.error().c_str());
            return exit_bad_arguments;
        }
        desk.of(options.platform).setAccount(*account);
    }
    const std::string accountName = desk.of(options.platform).account().name;

    // One user of the data directory and the profiles at a time.
    static DataDirLock lock;
    const auto folders = data_lock_folders(desk.runDir, desk.dataDir);
    const auto lockDeadline = Clock::now() + std::chrono::seconds(options.waitLockS);
    bool announced = false;
    for (;;) {
        const auto locked = lock.attempt(folders, "run");
        if (!locked) {
            printErr("cannot lock the data directory: " + locked.error());
            return endEarly(options, exit_failed, "failed", accountName);
        }
        if (*locked == DataDirLock::Attempt::Held)
            break;
        const std::string who = lock.holder().empty() ? std::string("another program") : lock.holder();
        if (Clock::now() >= lockDeadline) {
            printErr(lock.busyText() + "; try again later or give --wait-lock SECONDS");
            return endEarly(options, exit_data_dir_busy, "data-dir-busy", accountName);
        }
        if (!announced) {
            printOut("waiting for the data directory " + lock.busyFolder() + " (in use by " + who + ")");
            announced = true;
        }
        if (stop_signal() != 0)
            return endEarly(options, stop_signal_exit_code(), stop_signal() == SIGINT ? "interrupted" : "terminated",
                            accountName);
        usleep(200 * 1000);
    }
    if (stop_signal() != 0)
        return endEarly(options, stop_signal_exit_code(), stop_signal() == SIGINT ? "interrupted" : "terminated",
                        accountName);
    // The time limit counts from here: waiting for the lock has its own.
    const auto started = Clock::now();

    RunOutput output(options.out, options.format, options.platform, options.append);
    if (auto opened = output.open(); !opened) {
        printErr("cannot write the output file: " + opened.error());
        return endEarly(options, exit_output_failed, "output-failed", accountName);
    }

    // No window: the offscreen platform, whatever the environment says.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    prepare_browser_engine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static QApplication* app = make_application(argv[0]);
    (void)app;

    load_desk_hosts(desk);
    if (options.sandbox) {
        if (auto started = start_sandbox(desk.dataDir, options.sandboxCatalogue); !started) {
            printErr("sandbox: " + started.error());
            std::fflush(nullptr);
            std::_Exit(exit_failed);
        }
    }

    CliRun run(options, desk);
    const int code = run.execute(output, started);
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace desk::cli
