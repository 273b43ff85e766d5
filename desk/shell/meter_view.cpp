/*
 * Builds the history window's meter table and chart. read_meter gathers a 7-day and a 30-day
 * reading for every platform, plus one reading per China day for the chart platform, and keeps the
 * first error. MeterView::reload runs it on the thread pool and queues the result back to the
 * application's thread, where show rebuilds the table and a fresh chart. A ticket counter lets
 * only the latest reload's answer reach show.
 */
#include "desk/shell/meter_view.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QThreadPool>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "desk/core/http_date.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/table_widgets.h"

namespace desk {

namespace {

constexpr long long kDayMs = 24LL * 3600 * 1000;
constexpr long long kChinaOffsetMs = 8LL * 3600 * 1000;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 00:00 China time of the day `ms` falls in.
long long chinaDayStart(long long ms)
{
    const long long local = ms + kChinaOffsetMs;
    // Shifts to China time, cuts back to the day's start and shifts back; the double modulo keeps
    // the remainder non-negative before the epoch: ms = -36,000,000 gives local -7,200,000,
    // remainder 79,200,000, so the day starts at -115,200,000.
    return local - ((local % kDayMs) + kDayMs) % kDayMs - kChinaOffsetMs;
}

QString label(int platform)
{
    // Falls back to the number itself when no registered platform matches, so such a row still
    // gets a label.
    for (const auto& info : platform_infos())
        if (static_cast<int>(info.platform) == platform)
            return QString::fromUtf8(info.label);
    return QString::number(platform);
}

// "2026-12-13 09:31", China time; empty for none.
QString momentText(long long ms)
{
    const std::string iso = iso_china_time(ms);
    return iso.size() < 16 ? QString() : QString::fromStdString(iso.substr(0, 10) + " " + iso.substr(11, 5));
}

// A figure with one decimal only where it has one.
QString figure(double v)
{
    // Rounds to tenths and prints the decimal only when it is not zero: 12.34 gives "12.3", 139.96
    // rounds to 140.0 and gives "140".
    const double tenths = std::round(v * 10) / 10;
    return QString::number(tenths, 'f', tenths == std::floor(tenths) ? 0 : 1);
}

}  // namespace

MeterReading read_meter(Store& store, int chartPlatform, long long now)
{
    MeterReading r;
    r.chartPlatform = chartPlatform;
    // Keeps only the first error; later failures still let the rest of the reading fill in.
    auto failed = [&r](const std::string& error) {
        if (r.error.empty())
            r.error = error;
    };
    for (const auto& info : platform_infos()) {
        const int p = store_platform(info.platform);
        // Each platform adds one entry to week and one to month in the same order, so show can
        // pair week[i] with month[i].
        for (auto [days, into] :
             {std::pair{meter_view_short_days, &r.week}, std::pair{meter_view_long_days, &r.month}}) {
            auto meter = store.riskMeter(p, AccountScope::every(), now, days);
            // A failed read still pushes an empty meter carrying the platform, keeping the two
            // lists aligned and the row visible with zeros.
            if (!meter) {
                failed(meter.error());
                RiskMeter none;
                none.platform = p;
                into->push_back(none);
            } else {
                into->push_back(*meter);
            }
        }
    }
    // The chart: each day's pages as the meter over that day, the
    // verifications by the day they were met.
    const long long today = chinaDayStart(now);
    // With 30 days, first is 29 days before today's start, giving 30 chart entries ending with
    // today.
    const long long first = today - (meter_view_long_days - 1) * kDayMs;
    for (long long day = first; day <= today; day += kDayMs) {
        MeterDay d;
        d.start = day;
        // A one-day meter ending at the day's last millisecond, so each point covers just that
        // China day.
        auto meter = store.riskMeter(chartPlatform, AccountScope::every(), day + kDayMs - 1, 1);
        if (meter)
            d.pages = meter->pages;
        else
            failed(meter.error());
        r.days.push_back(d);
    }
    if (auto met = store.verifications(chartPlatform, first)) {
        for (const VerificationRecord& v : *met) {
            // Buckets each verification by its China day relative to first; one met two days
            // before today lands at index 27 of 30, and any outside the chart's days is dropped.
            const long long at = (chinaDayStart(v.metAt) - first) / kDayMs;
            if (at >= 0 && at < static_cast<long long>(r.days.size()))
                ++r.days[static_cast<std::size_t>(at)].verifications;
        }
    } else {
        failed(met.error());
    }
    return r;
}

// Builds the widgets only; nothing is read until reload is called.
MeterView::MeterView(std::shared_ptr<DeskStore> store, QWidget* parent) : QWidget(parent), store_(std::move(store))
{
    setObjectName(QStringLiteral("验证计视图"));
    platform_ = new QComboBox;
    platform_->setObjectName(QStringLiteral("组合框_验证计平台"));
    for (const auto& info : platform_infos())
        platform_->addItem(QString::fromUtf8(info.label), static_cast<int>(info.platform));
    auto* refresh = new QPushButton(QStringLiteral("刷新"));
    refresh->setObjectName(QStringLiteral("按钮_验证计刷新"));
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("平台遇到验证前翻了多少页（图表平台：")));
    bar->addWidget(platform_);
    bar->addWidget(new QLabel(QStringLiteral("）")));
    bar->addStretch(1);
    bar->addWidget(refresh);

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("标签_验证计错误"));
    error_->setStyleSheet(QStringLiteral("color: #b00020;"));
    error_->setWordWrap(true);
    error_->hide();

    const QStringList titles{QStringLiteral("平台"),
                             QStringLiteral("天数"),
                             QStringLiteral("采集次数"),
                             QStringLiteral("翻页"),
                             QStringLiteral("验证次数"),
                             QStringLiteral("每次验证页数"),
                             QStringLiteral("首次验证前页数（中位）"),
                             QStringLiteral("上次验证"),
                             QStringLiteral("距上次验证页数")};
    table_ = make_read_only_table(titles, QStringLiteral("表格_验证计"));

    chart_ = new QChartView;
    chart_->setObjectName(QStringLiteral("图表_验证计"));
    chart_->setMinimumHeight(220);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(error_);
    layout->addWidget(table_);
    layout->addWidget(chart_, 1);

    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    connect(platform_, &QComboBox::currentIndexChanged, this, [this] { reload(); });
}

void MeterView::reload(int platform)
{
    if (platform >= 0) {
        const int index = platform_->findData(platform);
        if (index >= 0 && index != platform_->currentIndex()) {
            // Setting the index fires currentIndexChanged, which calls reload again, so returning
            // avoids a second read; a platform not in the box, or already chosen, falls through.
            platform_->setCurrentIndex(index);  // reloads
            return;
        }
    }
    // Raised before the in-memory case too, so an answer still on its way from an earlier reload
    // is discarded.
    const int asked = ++ticket_;
    const int chartPlatform = platform_->currentData().toInt();
    if (!store_ || !store_->store()) {
        // The desk in memory: the history window says why there is no store.
        MeterReading none;
        none.chartPlatform = chartPlatform;
        show(std::move(none));
        return;
    }
    QPointer<MeterView> self(this);
    // The worker holds its own shared pointer to the DeskStore and only a guarded pointer to the
    // view, so a view deleted meanwhile gets nothing.
    QThreadPool::globalInstance()->start([store = store_, chartPlatform, asked, self] {
        Store* s = store->store();
        MeterReading reading = read_meter(*s, chartPlatform, nowMs());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, asked, reading = std::move(reading)]() mutable {
                if (self && self->ticket_ == asked)
                    self->show(std::move(reading));
            },
            Qt::QueuedConnection);
    });
}

void MeterView::show(MeterReading reading)
{
    shown_ = std::move(reading);
    error_->setText(shown_.error.empty() ? QString()
                                         : QStringLiteral("读取验证计失败：") + QString::fromStdString(shown_.error));
    error_->setVisible(!shown_.error.empty());

    table_->clearContents();
    // Two rows per platform, the short span first, then the long one.
    table_->setRowCount(static_cast<int>(shown_.week.size() + shown_.month.size()));
    int row = 0;
    for (std::size_t i = 0; i < shown_.week.size(); ++i) {
        for (auto [days, m] :
             {std::pair{meter_view_short_days, &shown_.week[i]}, std::pair{meter_view_long_days, &shown_.month[i]}}) {
            // Pages per verification shows a dash unless a verification was met and the figure is
            // present.
            const bool met = m->verifications > 0;
            const QStringList cells{
                label(m->platform),
                QString::number(days),
                QString::number(m->runs),
                QString::number(m->pages),
                QString::number(m->verifications),
                met && m->pagesPerVerification ? figure(*m->pagesPerVerification) : QStringLiteral("—"),
                m->medianPagesBeforeFirst ? figure(*m->medianPagesBeforeFirst) : QStringLiteral("—"),
                m->lastAt > 0 ? momentText(m->lastAt) : QStringLiteral("从未"),
                QString::number(m->pagesSinceLast)};
            set_table_row(table_, row, cells);
            ++row;
        }
    }
    table_->resizeColumnsToContents();

    auto* pages = new QLineSeries;
    pages->setName(QStringLiteral("每日翻页"));
    auto* met = new QScatterSeries;
    met->setName(QStringLiteral("当日验证次数"));
    met->setColor(QColor(0xc6, 0x28, 0x28));
    met->setMarkerSize(10);
    long long mostPages = 0, mostMet = 0;
    for (const MeterDay& d : shown_.days) {
        // At noon of the day, so the point sits on its own date in any time zone near China's.
        const qreal x = static_cast<qreal>(d.start + kDayMs / 2);
        pages->append(x, static_cast<qreal>(d.pages));
        if (d.verifications > 0)
            met->append(x, static_cast<qreal>(d.verifications));
        mostPages = std::max(mostPages, d.pages);
        mostMet = std::max(mostMet, d.verifications);
    }
    auto* chart = new QChart;
    chart->setTitle(label(shown_.chartPlatform) + QStringLiteral("：近%1天每日翻页与验证").arg(meter_view_long_days));
    chart->addSeries(pages);
    chart->addSeries(met);
    auto* time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("MM-dd"));
    if (!shown_.days.empty())
        time->setRange(QDateTime::fromMSecsSinceEpoch(shown_.days.front().start),
                       QDateTime::fromMSecsSinceEpoch(shown_.days.back().start + kDayMs));
    chart->addAxis(time, Qt::AlignBottom);
    auto* pagesAxis = new QValueAxis;
    pagesAxis->setTitleText(QStringLiteral("翻页"));
    pagesAxis->setLabelFormat(QStringLiteral("%d"));
    // Leaves a tenth of headroom above the busiest day, at least 10: 200 pages gives a range up to
    // 220, 5 pages up to 10.
    pagesAxis->setRange(0, std::max<long long>(10, mostPages + mostPages / 10));
    chart->addAxis(pagesAxis, Qt::AlignLeft);
    auto* metAxis = new QValueAxis;
    metAxis->setTitleText(QStringLiteral("验证次数"));
    metAxis->setLabelFormat(QStringLiteral("%d"));
    metAxis->setRange(0, std::max<long long>(3, mostMet + 1));
    chart->addAxis(metAxis, Qt::AlignRight);
    pages->attachAxis(time);
    pages->attachAxis(pagesAxis);
    met->attachAxis(time);
    met->attachAxis(metAxis);
    QChart* old = chart_->chart();
    chart_->setChart(chart);
    // QChartView does not delete the chart it replaces, so the old one is deleted here once the
    // new one is set.
    delete old;
    emit shownReading();
}

}  // namespace desk
