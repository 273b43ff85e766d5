#include "desk/shell/meter_status.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "desk/core/desk_state.h"
#include "desk/core/http_date.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/main_window.h"
#include "desk/shell/page_status_line.h"

namespace desk {

namespace {

const QString kPart = QStringLiteral("meter");
constexpr int kMinuteMs = 60 * 1000;
// How often the pages look whether a run ended (an atomic read), and how
// long after its end the meter is read, so the run's last pages are in.
constexpr int kRunsMs = 1000;
constexpr int kAfterRunMs = 3000;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "12-13 09:31" in China time; with the year when it is not this year's.
QString whenText(long long at, long long now)
{
    const std::string iso = iso_china_time(at);  // 2026-12-13T09:31:00+08:00
    if (iso.size() < 16)
        return {};
    const bool thisYear = iso.substr(0, 4) == iso_china_time(now).substr(0, 4);
    return QString::fromStdString((thisYear ? iso.substr(5, 5) : iso.substr(0, 10)) + " " + iso.substr(11, 5));
}

}  // namespace

QString meter_status_text(const RiskMeter& meter, long long now)
{
    QString text = QStringLiteral("验证计：近%1天").arg(meter_status_days);
    if (meter.verifications > 0)
        text += QStringLiteral("每1次验证%1页").arg(std::llround(meter.pagesPerVerification.value_or(0)));
    else
        text += QStringLiteral("未遇验证");
    // Since the last one, however long ago it was.
    if (meter.lastAt > 0)
        text +=
            QStringLiteral(" · 距上次验证%1页（上次 %2）").arg(meter.pagesSinceLast).arg(whenText(meter.lastAt, now));
    return text;
}

MeterStatus::MeterStatus(MainWindow& window, DeskState& desk)
    : QObject(&window),
      desk_(desk),
      store_(desk.store),
      activeRuns_(desk.platforms.size(), 0),
      tickets_(desk.platforms.size(), 0),
      shown_(desk.platforms.size())
{
    if (!store_ || !store_->store())
        return;
    line_ = &PageStatusLine::of(window);
    line_->definePart(kPart, QStringLiteral("标签_验证计"), QStringLiteral("color: #444; padding-left: 4px;"));
    minute_ = new QTimer(this);
    connect(minute_, &QTimer::timeout, this, qOverload<>(&MeterStatus::refresh));
    minute_->start(kMinuteMs);
    // Looks for run ends only while runs go.
    runs_ = new QTimer(this);
    runs_->setInterval(kRunsMs);
    connect(runs_, &QTimer::timeout, this, &MeterStatus::watchRuns);
    connect(&window, &MainWindow::runStarted, this, [this] {
        watchRuns();
        if (!runs_->isActive())
            runs_->start();
    });
    refresh();
}

MeterStatus::~MeterStatus() = default;

QString MeterStatus::shown(Platform p) const
{
    const auto at = static_cast<std::size_t>(p);
    return at < shown_.size() ? shown_[at] : QString();
}

void MeterStatus::refresh()
{
    for (const auto& state : desk_.platforms)
        refresh(state.platform);
}

void MeterStatus::watchRuns()
{
    for (const auto& state : desk_.platforms) {
        const auto at = static_cast<std::size_t>(state.platform);
        const long long run = store_->activeRun(state.platform);
        if (run == activeRuns_[at])
            continue;
        // A run of the platform ended (or the next began): its pages count now.
        const bool ended = activeRuns_[at] != 0;
        activeRuns_[at] = run;
        if (ended) {
            const Platform p = state.platform;
            QTimer::singleShot(kAfterRunMs, this, [this, p] { refresh(p); });
        }
    }
    if (std::all_of(activeRuns_.begin(), activeRuns_.end(), [](long long run) { return run == 0; }))
        runs_->stop();
}

void MeterStatus::refresh(Platform p)
{
    const auto at = static_cast<std::size_t>(p);
    const int asked = ++tickets_[at];
    QPointer<MeterStatus> self(this);
    const long long now = nowMs();
    // The figures of the account the page uses now.
    const std::string account = desk_.of(p).account().folder;
    QThreadPool::globalInstance()->start([store = store_, p, at, asked, now, self, account] {
        Store* s = store->store();
        if (!s)
            return;
        auto meter = s->riskMeter(store_platform(p), AccountScope::only(account), now, meter_status_days);
        // A read that fails says so on the line rather than showing nothing.
        const QString text = meter
                                 ? meter_status_text(*meter, now)
                                 : QStringLiteral("验证计：读取失败（%1）").arg(QString::fromStdString(meter.error()));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, p, at, asked, text] {
                if (!self || self->tickets_[at] != asked)
                    return;
                self->shown_[at] = text;
                if (self->line_)
                    self->line_->setPart(p, kPart, text);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace desk
