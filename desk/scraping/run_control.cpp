#include "desk/scraping/run_control.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <limits>
#include <map>

#include "config/hosts.h"
#include "desk/browser/call_gate.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/page_defaults.h"
#include "desk/core/serve_events.h"
#include "support/text.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/run/run_yield.h"

namespace desk {

struct RunWorker::Control {
    // Held by every guarded step, every browser call of the run and stop().
    // Recursive: a browser call made on the worker itself (a module without
    // a GUI thread) may come inside a guarded step.
    std::recursive_mutex mutex;
    std::stop_source stop;
    mutable std::mutex doneMutex;
    mutable std::condition_variable doneCv;
    bool done = false;
};

namespace {

// The run the calling thread executes, if it is a run worker.
thread_local RunWorker::Control* currentRun = nullptr;

// Every browser call of a run passes here as the module carries it out:
// under the run's lock, after its stop check. A stop thus comes either
// before the call, which is then dropped, or after it.
class RunCallGate : public CallGate {
public:
    explicit RunCallGate(std::shared_ptr<RunWorker::Control> control) : control_(std::move(control)) {}
    bool pass(const std::function<void()>& call) override
    {
        std::lock_guard lock(control_->mutex);
        if (control_->stop.stop_requested())
            return false;
        call();
        return true;
    }

private:
    const std::shared_ptr<RunWorker::Control> control_;
};

void runRoutine(const std::shared_ptr<RunWorker::Control>& control, const std::function<void()>& routine)
{
    currentRun = control.get();
    this_thread_call_gate() = std::make_shared<RunCallGate>(control);
    try {
        // A run stopped before its thread got going never begins: nothing
        // of it may happen after the stop.
        if (routine && !control->stop.stop_requested())
            routine();
    } catch (const RunStopped&) {
        // The run was stopped at a wait or a guarded step: it simply ends.
    }
    this_thread_call_gate() = nullptr;
    currentRun = nullptr;
    std::lock_guard lock(control->doneMutex);
    control->done = true;
    control->doneCv.notify_all();
}

bool onThreadWithEventLoop()
{
    if (!QCoreApplication::instance())
        return false;
    QThread* self = QThread::currentThread();
    return self && self->eventDispatcher() != nullptr;
}

std::int64_t toMilliseconds(std::int64_t amount, TimeUnit unit)
{
    std::int64_t factor = 1;
    switch (unit) {
    case TimeUnit::Milliseconds: factor = 1; break;
    case TimeUnit::Seconds: factor = 1000; break;
    case TimeUnit::Minutes: factor = 60000; break;
    case TimeUnit::Hours: factor = 3600000; break;
    }
    if (amount > std::numeric_limits<std::int64_t>::max() / factor)
        return std::numeric_limits<std::int64_t>::max();
    return amount * factor;
}

// Now plus ms, or the clock's last moment when that is beyond it.
std::chrono::steady_clock::time_point deadlineAfter(std::int64_t ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (ms >= room.count())
        return Clock::time_point::max();
    return now + std::chrono::milliseconds(ms);
}

void pressKeys(const BrowserRef& browser, int kind)
{
    sendKeyEvent(browser, 17, kind);
    sendKeyEvent(browser, 35, kind);
}

}  // namespace

RunWorker::RunWorker(std::function<void()> routine) : control_(std::make_shared<Control>())
{
    // The routine reads its stop through the control's source, which stop()
    // requests under the control's lock; the jthread's own token follows it.
    thread_ = std::jthread(
        [control = control_, routine = std::move(routine)](std::stop_token) { runRoutine(control, routine); });
}

RunWorker::~RunWorker()
{
    stop();
    if (thread_.joinable())
        thread_.detach();
}

void RunWorker::launch(std::function<void()> routine)
{
    auto control = std::make_shared<Control>();
    std::thread([control, routine = std::move(routine)] { runRoutine(control, routine); }).detach();
}

bool RunWorker::stop()
{
    {
        std::lock_guard lock(control_->mutex);
        control_->stop.request_stop();
    }
    thread_.request_stop();
    return true;
}

bool RunWorker::stopRequested() const { return control_->stop.stop_requested(); }

bool RunWorker::finished() const
{
    std::lock_guard lock(control_->doneMutex);
    return control_->done;
}

bool RunWorker::waitFinished(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(control_->doneMutex);
    return control_->doneCv.wait_for(lock, limit, [this] { return control_->done; });
}

bool run_stop_requested() { return currentRun && currentRun->stop.stop_requested(); }

void run_checkpoint()
{
    if (run_stop_requested())
        throw RunStopped{};
}

RunGuard::RunGuard()
{
    if (!currentRun)
        return;
    currentRun->mutex.lock();
    if (currentRun->stop.stop_requested()) {
        currentRun->mutex.unlock();
        throw RunStopped{};
    }
    locked_ = &currentRun->mutex;
}

RunGuard::~RunGuard()
{
    if (locked_)
        locked_->unlock();
}

void release_keys_after_stop(const std::function<void()>& keysUp)
{
    // Never leave Ctrl held down in the page: these go out past the stop.
    CallGateOpen open;
    keysUp();
}

void set_run_flag(std::atomic<int>& flag, int value)
{
    run_guarded([&] { flag.store(value); });
}

void run_log_line(PageState& page, std::string_view messageGbk)
{
    run_guarded([&] { log_line(page, messageGbk); });
}

bool pause_pumping(std::int64_t amount, TimeUnit unit)
{
    const std::int64_t ms = amount <= 0 ? 0 : toMilliseconds(amount, unit);
    if (currentRun) {
        run_checkpoint();
        if (ms > 0) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_until(lock, currentRun->stop.get_token(), deadlineAfter(ms), [] { return false; });
        }
        run_checkpoint();
        return true;
    }
    if (ms <= 0)
        return true;
    const auto deadline = deadlineAfter(ms);
    if (onThreadWithEventLoop()) {
        // Keeps the window (or this thread's objects) served while waiting.
        serve_events_for(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        return true;
    }
    std::this_thread::sleep_until(deadline);
    return true;
}

void serve_messages()
{
    if (currentRun) {
        run_checkpoint();
        return;
    }
    if (onThreadWithEventLoop())
        QCoreApplication::processEvents();
}

void scroll_step(const BrowserRef& browser, std::int64_t delayMs)
{
    pause_pumping(delayMs);
    pressKeys(browser, 1);
    try {
        pause_pumping(500);
    } catch (const RunStopped&) {
        release_keys_after_stop([&] { pressKeys(browser, 2); });
        throw;
    }
    pressKeys(browser, 2);
}

std::int64_t read_leading_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

const RunControlNames& run_control_names(Platform platform) { return platform_info(platform).controls; }

std::int64_t read_run_delay(const PageState& page)
{
    return read_leading_number(page.text(run_control_names(page.platform()).delayField));
}

std::int64_t default_run_delay(Platform platform)
{
    PageState page(platform);
    init_page_defaults(page);
    return read_run_delay(page);
}

std::int64_t bounded_page_count(const RunEvents& events, std::int64_t pages)
{
    if (pages <= max_run_pages)
        return pages;
    events.log(support::toGbk("页数") + std::to_string(pages) + support::toGbk("超出上限，只采集前") +
               std::to_string(max_run_pages) + support::toGbk("页"));
    return max_run_pages;
}

RunRequest page_run_request(DeskState& desk, Platform platform, long long resumeRun)
{
    PageState& page = desk.of(platform).page;
    const auto& n = run_control_names(platform);
    RunRequest request;
    request.platform = platform;
    request.kind = page.currentIndex(n.modeTab) == 1 ? RunRequest::Kind::Shop : RunRequest::Kind::Keyword;
    request.target = page.text(n.shopField);
    request.delayMs = read_run_delay(page);
    request.resumeRun = resumeRun;
    request.liveTarget = [&page, field = n.shopField] { return page.text(field); };
    request.liveDelay = [&page] { return read_run_delay(page); };
    if (const char* sortBox = n.sortBox) {
        request.sort = page.currentIndex(sortBox);
        request.liveSort = [&page, sortBox] { return page.currentIndex(sortBox); };
    }
    return request;
}

RunEvents page_run_events(PlatformState& state)
{
    PageState& page = state.page;
    RunEvents events;
    events.logLine = [&page](const std::string& line) { log_line(page, line); };
    events.rowsAdded = [&page](long products, long duplicates) {
        log_line(page, batch_tally_text(products, duplicates));
    };
    return events;
}

namespace {

// The run's reports as they leave it: nothing after its stop (the check and
// the report are one step against stop_run), and `ended` only once.
RunEvents guarded(RunEvents events)
{
    RunEvents out = events;
    if (events.logLine)
        out.logLine = [f = events.logLine](const std::string& line) { run_guarded([&] { f(line); }); };
    if (events.pageBegun)
        out.pageBegun = [f = events.pageBegun](long page, long pages) { run_guarded([&] { f(page, pages); }); };
    if (events.rowsAdded)
        out.rowsAdded = [f = events.rowsAdded](long products, long duplicates) {
            run_guarded([&] { f(products, duplicates); });
        };
    if (events.resultsStated)
        out.resultsStated = [f = events.resultsStated](const StatedResults& stated) {
            run_guarded([&] { f(stated); });
        };
    auto once = std::make_shared<std::atomic<bool>>(false);
    out.ended = [f = events.ended, once](RunOutcome outcome) {
        if (!once->exchange(true) && f)
            f(outcome);
    };
    return out;
}

struct RunSlot {
    std::weak_ptr<RunWorker> worker;
    std::shared_ptr<const ActiveRun> run;
};

}  // namespace

// What a run read (the growth of its platform's count of products read) and
// what the platform stated, and the verdict once it is given.
struct RunTally {
    RunTally(PlatformState& platform, RunYield start)
        : state(platform), base(platform.products_read.load()), yield(start)
    {}

    PlatformState& state;
    const long long base;
    std::mutex mutex;
    RunYield yield;
    std::optional<RunOutcome> verdict;
};

namespace {

// How a run ended, a run that reached its end judged by what it read: the
// verdict is given once, with the empty run's line in its log.
RunOutcome judged(const ActiveRun& run, RunOutcome outcome)
{
    if (outcome != RunOutcome::Finished || !run.tally)
        return outcome;
    RunTally& tally = *run.tally;
    RunOutcome verdict;
    {
        std::lock_guard lock(tally.mutex);
        if (tally.verdict)
            return *tally.verdict;
        RunYield yield = tally.yield;
        yield.productsRead = static_cast<long>(tally.state.products_read.load() - tally.base);
        verdict = yield_outcome(yield);
        tally.verdict = verdict;
    }
    if (verdict == RunOutcome::Empty)
        run.events.log(support::toGbk(kEmptyRunLine));
    return verdict;
}

// How long a run's end waits at most for responses still on their way: a
// response that never ends must not hold the run.
constexpr std::int64_t kRunCapturesLimitMs = 30000;

// On the run's worker, once its routine returned: waits for the bodies
// captured from its browser to be read (a stop ends the wait and the run).
void await_run_captures(DeskState& desk, Platform platform)
{
    if (!desk.module || !currentRun)
        return;
    desk.module->AwaitCapturedBodies(desk.of(platform).browser(), kRunCapturesLimitMs, currentRun->stop.get_token());
    run_checkpoint();
}

std::mutex slotsMutex;
std::map<const PlatformState*, RunSlot> runSlots;

std::shared_ptr<const ActiveRun> activeRun(const PlatformState& state)
{
    std::lock_guard lock(slotsMutex);
    const auto it = runSlots.find(&state);
    if (it == runSlots.end() || it->second.worker.expired())
        return nullptr;
    return it->second.run;
}

}  // namespace

std::shared_ptr<const ActiveRun> run_of(DeskState& desk, Platform platform)
{
    PlatformState& state = desk.of(platform);
    if (auto run = activeRun(state))
        return run;
    auto run = std::make_shared<ActiveRun>();
    run->request = page_run_request(desk, platform);
    run->events = guarded(page_run_events(state));
    return run;
}

void start_run(DeskState& desk, Platform platform, const RunRoutines& routines, long long resumeRun)
{
    start_run(desk, page_run_request(desk, platform, resumeRun), routines, page_run_events(desk.of(platform)));
}

std::string budget_spent_line(long long budget)
{
    return support::toGbk("今日翻页已达上限") + std::to_string(budget) + support::toGbk("页，采集暂停");
}

std::string backoff_line(double factor, std::int64_t delayMs, std::int64_t waitMs)
{
    if (factor == 1)
        return support::toGbk("翻页等待恢复为设定的") + std::to_string(delayMs) + support::toGbk("毫秒");
    char times[32];
    std::snprintf(times, sizeof times, "%g", factor);
    return support::toGbk("遇到验证后放慢：本次等待") + std::to_string(waitMs) + support::toGbk("毫秒（设定") +
           std::to_string(delayMs) + support::toGbk("毫秒的") + times + support::toGbk("倍）");
}

DayBudget day_budget(DeskState& desk, Platform platform)
{
    DayBudget budget;
    budget.limit = desk.of(platform).pacer.settings().dailyPageBudget;
    if (budget.limit <= 0 || !desk.store || !desk.store->active())
        return budget;
    // Pages still on their way to the file count too.
    desk.store->flush();
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (auto turned = desk.store->store()->pagesTurnedSince(store_platform(platform), pacing_day_start(now)))
        budget.turned = *turned;
    else
        log_line(desk.of(platform).page, support::toGbk("读取今日翻页数失败：" + turned.error()));
    return budget;
}

namespace {

// A run's share of its platform's daily page budget: the pages turned
// today before it, and whether it has spent the rest. Spending it stops the
// run's worker; the run records the budget's end as it unwinds.
struct RunBudget {
    DayBudget day;
    std::atomic<bool> spent{false};
    std::mutex mutex;
    std::weak_ptr<RunWorker> worker;  // set once the worker is made

    void stopWorker()
    {
        std::shared_ptr<RunWorker> w;
        {
            std::lock_guard lock(mutex);
            w = worker.lock();
        }
        if (w)
            w->stop();
    }
};

// On a run worker: stops the run here (a budget spent before its worker was known).
void stopThisRun()
{
    if (!currentRun)
        return;
    {
        std::lock_guard lock(currentRun->mutex);
        currentRun->stop.request_stop();
    }
    throw RunStopped{};
}

}  // namespace

void start_run(DeskState& desk, RunRequest request, const RunRoutines& routines, RunEvents events)
{
    const Platform platform = request.platform;
    PlatformState& state = desk.of(platform);
    PageState& page = state.page;
    const auto& n = run_control_names(platform);
    const RunHandling& handling = platform_info(platform).run;

    // A browser the module cannot drive would make a run that reads nothing.
    if (const BrowserRef browser = state.browser(); browser && !browser->IsDrivable()) {
        events.log(support::toGbk(kRunRefusedLine));
        return;
    }
    // A budget spent already: nothing starts, the platform is not touched.
    auto budget = std::make_shared<RunBudget>();
    budget->day = day_budget(desk, platform);
    if (budget->day.spent()) {
        events.log(budget_spent_line(budget->day.limit));
        if (events.ended)
            events.ended(RunOutcome::Budget);
        return;
    }

    // Before any flag is set: what is captured from now on belongs to this run.
    state.run_number.fetch_add(1);
    if (handling.flagUpFirst)
        state.running.store(1);
    page.setEnabled(n.stopButton, true);
    page.setEnabled(n.startButton, false);
    if (handling.flagUpWithVerificationReset) {
        desk.verification_pending.store(0);
        state.running.store(1);
    }
    const bool shopRun = request.shop();
    const RunRoutine routine = shopRun ? routines.shopRun : routines.keywordRun;
    long long runId = 0;
    if (desk.store) {
        // The run's history: begun now, finished when its routine returns by
        // itself (a stop unwinds it and stop_run records that instead).
        // A shop run's target is its shop; a keyword run's the words its
        // result page shows in its address, if any.
        std::string target;
        if (shopRun) {
            target = request.targetNow();
        } else {
            BrowserRef browser = handling.keywordTargetFromCurrentBrowser ? desk.currentBrowser() : BrowserRef();
            if (!browser)
                browser = state.browser();
            target = keyword_in_address(currentUrl(browser));
        }
        runId = desk.store->beginRun(platform, shopRun ? RunKind::Shop : RunKind::Keyword, target,
                                     shopRun ? request.resumeRun : 0);
    }
    // A continued run starts at the page its last run reached.
    request.resumePage = shopRun ? static_cast<long>(run_resume_page(desk, platform)) : 1;

    // The risk meter's count of what the run turned and read, kept with its history.
    struct Turned {
        std::atomic<long long> pages{0};
        long long responsesAtStart = 0;
    };
    auto turned = std::make_shared<Turned>();
    turned->responsesAtStart = state.responses_read.load();
    // Held weakly: a run left going must not keep the store's file open.
    const std::weak_ptr<DeskStore> store = runId ? desk.store : nullptr;
    auto responsesRead = [&state, turned] { return state.responses_read.load() - turned->responsesAtStart; };
    SharedPacer* const pacer = &state.pacer;
    events.rowsAdded = [store, runId, turned, responsesRead, pacer, budget, log = events.logLine,
                        f = std::move(events.rowsAdded)](long products, long duplicates) {
        const long long pages = turned->pages.fetch_add(1) + 1;
        if (const auto kept = store.lock())
            kept->runProgress(runId, pages, responsesRead());
        pacer->pageTurned();
        if (f)
            f(products, duplicates);
        const DayBudget& day = budget->day;
        if (day.limit > 0 && day.turned + pages >= day.limit && !budget->spent.exchange(true)) {
            if (log)
                log(budget_spent_line(day.limit));
            budget->stopWorker();
        }
    };
    // Each wait of the run delay as the platform's pacing makes it; a run
    // whose budget is spent goes no further than its next one.
    // The log says when the back-off slows the waits and when they are the
    // set delay again, with the wait it made.
    request.paceWait = [pacer, budget, log = events.logLine,
                        shown = std::make_shared<double>(1.0)](std::int64_t delay) {
        if (budget->spent.load())
            stopThisRun();
        const double factor = pacer->backoff();
        const std::int64_t wait = pacer->wait(delay);
        if (factor != *shown && delay > 0) {
            *shown = factor;
            if (log)
                log(backoff_line(factor, delay, wait));
        }
        return wait;
    };

    // Shop runs that go page by page keep the page begun, to be continued from.
    if (shopRun) {
        events.pageBegun = [&desk, platform, f = std::move(events.pageBegun)](long page, long pages) {
            store_page_reached(desk, platform, page);
            if (f)
                f(page, pages);
        };
    }
    // What the run reads and is told, to judge a run that reaches its end.
    RunYield yield;
    yield.firstPage = request.resumePage;
    yield.pageLimit = request.pageLimit;
    auto tally = std::make_shared<RunTally>(state, yield);
    events.resultsStated = [tally, f = std::move(events.resultsStated)](const StatedResults& stated) {
        {
            std::lock_guard lock(tally->mutex);
            tally->yield.state(stated);
        }
        if (f)
            f(stated);
    };
    auto run = std::make_shared<ActiveRun>();
    run->request = std::move(request);
    run->events = guarded(std::move(events));
    run->tally = std::move(tally);

    // The platform's verification, as the run hears of it (handed on under
    // the flag's lock: the listeners only pass it on).
    const int watch = desk.verification_pending.watchPending(
        [run, platform, store, turned, responsesRead, pacer,
         pending = std::make_shared<bool>(desk.verification_pending.pending(platform))](unsigned bits) {
            const bool now = (bits >> static_cast<int>(platform) & 1u) != 0;
            if (now == *pending)
                return;
            *pending = now;
            if (now)
                pacer->verificationMet();
            // Recorded for the meter (queued only: this is under the flag's lock).
            if (const auto kept = store.lock()) {
                if (now)
                    kept->verificationMet(platform, turned->pages.load(), responsesRead());
                else
                    kept->verificationCleared(platform);
            }
            const auto& f = now ? run->events.verificationMet : run->events.verificationCleared;
            if (f)
                f();
        });
    auto& flag = desk.verification_pending;
    auto onEnded = [&flag, watch, f = run->events.ended](RunOutcome outcome) {
        flag.unwatch(watch);
        f(outcome);
    };
    run->events.ended = onEnded;

    auto body = [routine, run, store = desk.store, runId, budget, &desk, platform] {
        RunOutcome outcome;
        try {
            outcome = routine ? routine(run->request, run->events) : RunOutcome::Finished;
            // The responses its last steps brought are read before the run
            // is judged by what it read.
            await_run_captures(desk, platform);
            outcome = judged(*run, outcome);
        } catch (const RunStopped&) {
            if (!budget->spent.load())
                throw;
            // Stopped by its budget: ended like a stopped run, to go on another day.
            if (store && runId)
                store->endRun(runId, stored_run_end(RunOutcome::Budget));
            run->events.ended(RunOutcome::Budget);
            // The page's buttons and flags as the stop button leaves them, unless another run has begun.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [&desk, platform, run] {
                        if (activeRun(desk.of(platform)) == run)
                            stop_run(desk, platform, RunOutcome::Budget);
                    },
                    Qt::QueuedConnection);
            throw;
        }
        if (store && runId)
            store->endRun(runId, stored_run_end(outcome, false));
        run->events.ended(outcome);
    };
    // A run left going (its end not yet said) ends as stopped, as its history does.
    if (const auto previous = activeRun(state))
        previous->events.ended(RunOutcome::Stopped);
    const std::shared_ptr<RunWorker> previousWorker = std::move(state.worker);  // ends outside the lock
    {
        // Readers of captured responses wait here for the new run, so none
        // takes the previous one for it.
        std::lock_guard lock(slotsMutex);
        state.worker = std::make_shared<RunWorker>(std::move(body));
        runSlots[&state] = RunSlot{state.worker, run};
    }
    {
        std::lock_guard lock(budget->mutex);
        budget->worker = state.worker;
    }
    // Spent before its worker was known: stopped now.
    if (budget->spent.load())
        state.worker->stop();
    if (handling.loginSavedBesideRun && routines.saveLoginBesideRun)
        RunWorker::launch(routines.saveLoginBesideRun);
}

bool stop_run(DeskState& desk, Platform platform, std::optional<RunOutcome> why)
{
    PlatformState& state = desk.of(platform);
    PageState& page = state.page;
    const auto& n = run_control_names(platform);
    auto endWorker = [&] {
        const bool ended = state.worker ? state.worker->stop() : false;
        // Once the worker can add nothing more, its run gets its end.
        const bool pending = desk.verification_pending.load() == 1;
        RunOutcome outcome = why ? *why : pending ? RunOutcome::Verification : RunOutcome::Stopped;
        const auto run = activeRun(state);
        if (run)
            outcome = judged(*run, outcome);
        if (desk.store)
            desk.store->endActiveRun(platform, stored_run_end(outcome, pending));
        if (run)
            run->events.ended(outcome);
        return ended;
    };

    const RunStop stop = platform_info(platform).run.stop;
    if (stop == RunStop::FlagFirst) {
        state.running.store(0);
        const bool ended = endWorker();
        if (ended) {
            page.setEnabled(n.stopButton, false);
            page.setEnabled(n.startButton, true);
        }
        return ended;
    }
    page.setEnabled(n.stopButton, false);
    page.setEnabled(n.startButton, true);
    if (stop == RunStop::ClearFlag)
        state.running.store(0);
    const bool ended = endWorker();
    // The run may have set its flag between the first clear and its end.
    if (stop == RunStop::ClearFlag)
        state.running.store(0);
    return ended;
}

}  // namespace desk
