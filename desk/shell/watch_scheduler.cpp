#include "desk/shell/watch_scheduler.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <vector>

#include "desk/browser/qt/qt_browser.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/platforms/scraper_registry.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/run_control.h"
#include "desk/watch/alert_sender.h"
#include "desk/watch/watch_runs.h"
#include "support/text.h"

namespace desk {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

std::string WatchScheduler::outcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Finished: return "finished";
    case RunOutcome::Stopped: return "stopped";
    case RunOutcome::Verification: return "verification";
    case RunOutcome::TimeLimit: return "timeout";
    case RunOutcome::DeskClosed: return "desk-closed";
    case RunOutcome::Unreachable: return "unreachable";
    case RunOutcome::LoginRequired: return "login";
    case RunOutcome::Budget: return "budget";
    default: break;
    }
    return "failed";
}

WatchScheduler::WatchScheduler(DeskState& desk, QObject* parent) : QObject(parent), desk_(desk)
{
    watch::AlertSender::Settings settings;
    // What was sent is kept in the store, so `Quillan watch run-due` and the
    // desk do not send the same alert twice within the window.
    settings.claim = [this](long long watchId, const std::string& fingerprint, std::chrono::seconds window) {
        Store* store = desk_.store ? desk_.store->store() : nullptr;
        if (!store)
            return true;
        const long long windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
        auto claimed = store->claimAlert(watchId, fingerprint, nowMs(), windowMs);
        return !claimed || *claimed;
    };
    QPointer<WatchScheduler> self(this);
    sender_ = std::make_unique<watch::AlertSender>(
        settings,
        [this](const watch::Alert& alert, const std::string& channel, const std::string& why) {
            // The platform's log says it, with the channel by host only.
            for (auto& state : desk_.platforms)
                if (alert.platform == platform_info(state.platform).name)
                    log_line(state.page,
                             support::toGbk("监控 #" + std::to_string(alert.watch) + " 的提醒（" +
                                            watch::eventName(alert.event) + "）未能送达 " + channel + "：" + why));
        },
        [self](const watch::Alert& alert, const std::string& text) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, alert, text] {
                    if (self)
                        self->showOnTray(alert, text);
                },
                Qt::QueuedConnection);
        });

    timer_ = new QTimer(this);
    timer_->setInterval(30000);
    connect(timer_, &QTimer::timeout, this, &WatchScheduler::check);
    timer_->start();
    poll_ = new QTimer(this);
    poll_->setInterval(500);
    connect(poll_, &QTimer::timeout, this, &WatchScheduler::supervise);
    // A watch missed while the desk was closed runs soon after the start,
    // once the pages have their browsers.
    QTimer::singleShot(20000, this, &WatchScheduler::check);
}

WatchScheduler::~WatchScheduler() = default;

void WatchScheduler::runNow(long long watchId)
{
    if (std::find(asked_.begin(), asked_.end(), watchId) == asked_.end())
        asked_.push_back(watchId);
    check();
}

bool WatchScheduler::taken(Platform platform) const
{
    PlatformState& state = desk_.of(platform);
    if (!state.browser() || desk_.verification_pending.load() != 0 || state.running.load() != 0)
        return true;
    // Its capture is not on yet (the desk has just started).
    if (qt::awaiting_session(state.browser()))
        return true;
    return state.worker && !state.worker->finished();
}

bool WatchScheduler::idle(Platform platform) const
{
    // A page still loading is the user's (or the start's) doing.
    return !taken(platform) && evaluateScript(desk_.of(platform).browser(), "document.readyState") == "complete";
}

void WatchScheduler::check()
{
    Store* store = desk_.store ? desk_.store->store() : nullptr;
    if (current_ || !store)
        return;
    auto all = store->watches();
    if (!all)
        return;
    const std::int64_t now = nowMs() / 1000;
    // First what was asked for, then the due ones, the longest due first.
    std::vector<std::pair<std::int64_t, const WatchRecord*>> due;
    for (const auto& w : *all) {
        const bool asked = std::find(asked_.begin(), asked_.end(), w.id) != asked_.end();
        if (asked)
            due.push_back({std::numeric_limits<std::int64_t>::min() + w.id, &w});
        else if (watch::watchDue(w, now))
            due.push_back({watch::watchNextDue(w).value_or(now), &w});
    }
    std::sort(due.begin(), due.end());
    for (const auto& [at, w] : due) {
        if (!idle(static_cast<Platform>(w->platform)))
            continue;  // its page is busy: it waits for the next look
        const Platform p = static_cast<Platform>(w->platform);
        if (!w->account.empty() && w->account != desk_.of(p).account().name) {
            // Its run uses its own account: the idle page takes it first,
            // and the watch begins once that account's start page is up.
            const auto switched = switchAccount ? switchAccount(p, w->account)
                                                : support::Result<void>(support::failure("请先切换到该账号"));
            if (!switched) {
                log_line(desk_.of(p).page, support::toGbk("监控 #" + std::to_string(w->id) + " 使用账号" + w->account +
                                                          "，未能切换：" + switched.error()));
                continue;
            }
            QTimer::singleShot(2000, this, [this] { check(); });
            return;
        }
        asked_.erase(std::remove(asked_.begin(), asked_.end(), w->id), asked_.end());
        begin(*w);
        return;
    }
}

void WatchScheduler::begin(const WatchRecord& w)
{
    current_ = Current{w, static_cast<Platform>(w.platform), 0, false, Clock::now(), Clock::now(), 0, 0};
    PlatformState& state = desk_.of(current_->platform);
    log_line(state.page, support::toGbk("监控 #" + std::to_string(w.id) + " 开始采集：" + w.target));
    if (w.kind == RunKind::Shop) {
        startRun();
        return;
    }
    // A keyword run reads the result pages the browser shows: the search first.
    loadUrl(state.browser(), support::toGbk(platform_info(current_->platform).searchAddress(w.target)));
    poll_->start();
}

void WatchScheduler::startRun()
{
    Current& c = *current_;
    PlatformState& state = desk_.of(c.platform);
    RunRequest request;
    request.platform = c.platform;
    request.kind = c.watch.kind == RunKind::Shop ? RunRequest::Kind::Shop : RunRequest::Kind::Keyword;
    request.target = support::toGbk(c.watch.target);
    request.delayMs = c.watch.delayMs ? c.watch.delayMs : default_run_delay(c.platform);
    request.pageLimit = c.watch.pages;
    request.account = c.watch.account;

    RunEvents events = page_run_events(state);
    QPointer<WatchScheduler> self(this);
    const long long watchId = c.watch.id;
    auto rows = std::move(events.rowsAdded);
    events.rowsAdded = [self, rows](long products, long duplicates) {
        if (rows)
            rows(products, duplicates);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, products, duplicates] {
                if (!self || !self->current_)
                    return;
                ++self->current_->batches;
                self->current_->lastBatch = Clock::now();
                self->current_->emptyBatches = products - duplicates > 0 ? 0 : self->current_->emptyBatches + 1;
            },
            Qt::QueuedConnection);
    };
    events.ended = [self, watchId](RunOutcome outcome) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, watchId, outcome] {
                if (!self || !self->current_ || self->current_->watch.id != watchId)
                    return;
                // start_run may serve events before it returns: the end then
                // waits until the run's id is known.
                if (!self->current_->started)
                    self->current_->endedEarly = outcome;
                else
                    self->ended(watchId, self->current_->runId, outcome);
            },
            Qt::QueuedConnection);
    };
    const Platform platform = c.platform;
    const std::int64_t beganMs = nowMs();
    start_run(desk_, request, run_routines(desk_, platform), std::move(events));
    emit runStarted(platform);
    c.started = true;
    c.since = c.lastBatch = Clock::now();
    c.runId = desk_.store ? desk_.store->activeRun(platform) : 0;
    if (c.runId == 0 && desk_.store && desk_.store->store())
        // The run ended already: the platform's last run, if it is this one.
        if (auto last = desk_.store->store()->lastRun(c.watch.platform, c.watch.kind, request.target);
            last && *last && (*last)->startedAt >= beganMs)
            c.runId = (*last)->id;
    if (Store* store = desk_.store ? desk_.store->store() : nullptr) {
        if (c.runId)
            (void)store->runOfWatch(c.runId, c.watch.id);
        (void)store->watchStarted(c.watch.id, c.runId, nowMs());
    }
    if (c.endedEarly) {
        ended(c.watch.id, c.runId, *c.endedEarly);
        return;
    }
    poll_->start();
    emit watchesChanged();
}

void WatchScheduler::supervise()
{
    if (!current_) {
        poll_->stop();
        return;
    }
    Current& c = *current_;
    PlatformState& state = desk_.of(c.platform);
    if (!c.started) {
        // The search page is in: the run starts, unless the user took the page meanwhile.
        const std::string url = support::toUtf8(currentUrl(state.browser()));
        const std::string search = platform_info(c.platform).searchAddress(c.watch.target);
        const bool loaded = url.rfind(search.substr(0, search.find('?')), 0) == 0 &&
                            evaluateScript(state.browser(), "document.readyState") == "complete";
        // The search page loading is the watch's own doing, not the user's.
        if (taken(c.platform)) {
            // The user took the page: the watch waits for it to be idle again.
            asked_.push_front(c.watch.id);
            current_.reset();
            poll_->stop();
        } else if (loaded) {
            startRun();
        } else if (msSince(c.since) > 90000 || !state.browser()) {
            const long long id = c.watch.id;
            poll_->stop();
            ended(id, 0, RunOutcome::Unreachable);
        }
        return;
    }
    if (!state.worker || state.worker->finished())
        return;  // its `ended` is on its way
    // Runs that end by themselves are left to it; the others end when their
    // pages are in or stopped coming, as `Quillan run` ends them.
    const auto& run = platform_info(c.platform).run;
    if (c.watch.kind == RunKind::Shop && run.shopRunEndsItself)
        return;
    const long long quiet =
        run.quietLimitMs ? run.quietLimitMs(c.watch.delayMs ? c.watch.delayMs : default_run_delay(c.platform)) : 60000;
    const bool pagesIn = c.watch.kind == RunKind::Keyword && c.watch.pages > 0 && c.batches >= c.watch.pages;
    const bool ranOut = c.watch.kind == RunKind::Keyword && c.emptyBatches >= 2;
    const bool stopped = desk_.verification_pending.load() == 0 && msSince(c.lastBatch) > quiet;
    if (pagesIn || ranOut || stopped)
        stop_run(desk_, c.platform, RunOutcome::Finished);
}

void WatchScheduler::ended(long long watchId, long long runId, RunOutcome outcome)
{
    poll_->stop();
    const WatchRecord w = current_->watch;
    const Platform platform = current_->platform;
    current_.reset();
    Store* store = desk_.store ? desk_.store->store() : nullptr;
    if (store && runId == 0)
        (void)store->watchStarted(watchId, 0, nowMs());
    // The user closed the desk: nothing to tell.
    if (store && outcome != RunOutcome::DeskClosed) {
        desk_.store->flush();
        watch::WatchRun done{std::nullopt, outcomeName(outcome)};
        if (runId)
            if (auto run = store->run(runId); run && *run)
                done.run = **run;
        auto alerts = watch::alertsAfterRun(*store, w, done, platform_info(platform).name,
                                            platform_info(platform).label, nowMs());
        const auto channels = watch::watchChannels(w);
        if (alerts && !channels.empty())
            for (const auto& alert : *alerts)
                sender_->post(alert, channels, watch::repeatWindow(w));
    }
    log_line(desk_.of(platform).page,
             support::toGbk("监控 #" + std::to_string(watchId) + " 采集结束：" + outcomeName(outcome)));
    emit watchesChanged();
    QTimer::singleShot(0, this, &WatchScheduler::check);
}

void WatchScheduler::showOnTray(const watch::Alert&, const std::string& text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!tray_) {
        tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
        tray_->setObjectName(QStringLiteral("托盘_监控"));
        tray_->show();
    }
    tray_->showMessage(QStringLiteral("监控提醒"), QString::fromStdString(text), QSystemTrayIcon::Information, 10000);
}

}  // namespace desk
