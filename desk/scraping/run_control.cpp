#include "desk/scraping/run_control.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <limits>

#include "config/hosts.h"
#include "desk/browser/call_gate.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/serve_events.h"
#include "support/text.h"
#include "desk/scraping/desk_store.h"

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
    thread_ = std::jthread([control = control_, routine = std::move(routine)](std::stop_token) {
        runRoutine(control, routine);
    });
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

const RunControlNames& run_control_names(Platform platform)
{
    static const RunControlNames names[4] = {
        {"按钮_开始监听", "按钮_停止监听", "选择夹_拼多多采集选择", "编辑框_延时", "编辑框_店铺ID_拼多多",
         "按钮_导出数据", "按钮_清空数据"},
        {"按钮_开始监听_京东", "按钮_停止监听_京东", "选择夹_京东采集选择", "编辑框_延时_京东", "编辑框_店铺ID",
         "按钮_导出数据_京东", "按钮_清空数据_清空"},
        {"按钮_开始监听_淘宝", "按钮_停止监听_淘宝", "选择夹_淘宝采集选择", "编辑框_延时_淘宝",
         "编辑框_店铺ID_淘宝", "按钮_导出数据_淘宝", "按钮_清空数据_淘宝"},
        {"按钮_开始监听_1688", "按钮_停止监听_1688", "选择夹_1688采集选择", "编辑框_延时_1688",
         "编辑框_店铺ID_1688", "按钮_导出数据_1688", "按钮_清空数据_1688"},
    };
    return names[static_cast<int>(platform)];
}

std::int64_t read_run_delay(const PageState& page)
{
    return read_leading_number(page.text(run_control_names(page.platform()).delayField));
}

std::int64_t bounded_page_count(PageState& page, std::int64_t pages)
{
    if (pages <= max_run_pages)
        return pages;
    run_log_line(page, support::toGbk("页数") + std::to_string(pages) + support::toGbk("超出上限，只采集前") +
                           std::to_string(max_run_pages) + support::toGbk("页"));
    return max_run_pages;
}

void start_run(DeskState& desk, Platform platform, const RunRoutines& routines, long long resumeRun)
{
    PlatformState& state = desk.of(platform);
    PageState& page = state.page;
    const auto& n = run_control_names(platform);

    // A browser the module cannot drive would make a run that reads nothing.
    if (const BrowserRef browser = state.browser(); browser && !browser->IsDrivable()) {
        log_line(page, support::toGbk(kRunRefusedLine));
        return;
    }

    // Before any flag is set: what is captured from now on belongs to this run.
    state.run_number.fetch_add(1);
    if (platform == Platform::A1688)
        state.running.store(1);
    page.setEnabled(n.stopButton, true);
    page.setEnabled(n.startButton, false);
    if (platform == Platform::Pdd) {
        desk.verification_pending.store(0);
        state.running.store(1);
    }
    const bool shopRun = page.currentIndex(n.modeTab) == 1;
    std::function<void()> routine = shopRun ? routines.shopRun : routines.keywordRun;
    if (desk.store) {
        // The run's history: begun now, finished when its routine returns by
        // itself (a stop unwinds it and stop_run records that instead).
        // A shop run's target is its shop field; a keyword run's the words
        // its result page shows in its address, if any.
        std::string target;
        if (shopRun) {
            target = page.text(n.shopField);
        } else {
            BrowserRef browser = platform == Platform::Pdd ? desk.currentBrowser() : BrowserRef();
            if (!browser)
                browser = state.browser();
            target = keyword_in_address(currentUrl(browser));
        }
        const long long runId = desk.store->beginRun(platform, shopRun ? RunKind::Shop : RunKind::Keyword, target,
                                                     shopRun ? resumeRun : 0);
        if (runId)
            routine = [routine = std::move(routine), store = desk.store, runId] {
                if (routine)
                    routine();
                store->endRun(runId, RunEnd::Finished);
            };
    }
    state.worker = std::make_shared<RunWorker>(std::move(routine));
    if (platform == Platform::Pdd && routines.savePddLogin)
        RunWorker::launch(routines.savePddLogin);
}

bool stop_run(DeskState& desk, Platform platform)
{
    PlatformState& state = desk.of(platform);
    PageState& page = state.page;
    const auto& n = run_control_names(platform);
    auto endWorker = [&] {
        const bool ended = state.worker ? state.worker->stop() : false;
        // Once the worker can add nothing more, its run gets its end.
        if (desk.store)
            desk.store->endActiveRun(platform, desk.verification_pending.load() == 1 ? RunEnd::Verification
                                                                                     : RunEnd::Stopped);
        return ended;
    };

    if (platform == Platform::Pdd) {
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
    if (platform != Platform::Jd)
        state.running.store(0);
    const bool ended = endWorker();
    // The run may have set its flag between the first clear and its end.
    if (platform != Platform::Jd)
        state.running.store(0);
    return ended;
}

}  // namespace desk
