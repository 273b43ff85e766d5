#pragma once
// The verification meter on each platform page: its part of the page status
// line (page_status_line.h), e.g. "验证计：近7天每1次验证140页 · 距上次验证
// 37页（上次 12-13 09:31）". Read from the store on the thread pool after
// each run of the platform ends and every minute, so a slow read never holds
// up the window.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "desk/core/platform_info.h"
#include "desk/store/store.h"

class QTimer;

namespace desk {

class DeskStore;
class MainWindow;
class PageStatusLine;
struct DeskState;

// The days the page line looks back over.
inline constexpr int meter_status_days = 7;

// The line for a platform's meter over meter_status_days up to `now` (ms).
QString meter_status_text(const RiskMeter& meter, long long now);

class MeterStatus : public QObject {
    Q_OBJECT
public:
    // Nothing is shown without a store (the desk in memory).
    MeterStatus(MainWindow& window, DeskState& desk);
    ~MeterStatus() override;

    // Reads every platform's meter again (also on the minute's timer).
    void refresh();
    // What a page's part says now (empty: nothing yet).
    QString shown(Platform p) const;

private:
    void refresh(Platform p);
    void watchRuns();

    DeskState& desk_;
    std::shared_ptr<DeskStore> store_;
    QPointer<PageStatusLine> line_;
    QTimer* minute_ = nullptr;
    QTimer* runs_ = nullptr;
    std::vector<long long> activeRuns_;  // by platform, as last seen
    std::vector<int> tickets_;           // by platform: only the latest read is shown
    std::vector<QString> shown_;
};

}  // namespace desk
