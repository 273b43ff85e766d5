#pragma once
// The history window's verification meter: for every platform the meter
// over the last 7 and 30 days (runs, pages, verifications, pages per
// verification, the median pages a run turned before its first one, the
// last one and the pages since), and a chart of one platform's last 30
// days: the pages its runs turned each day, with the verifications met
// marked on their days. Days are China days, as the meter's times are.
// The store is read on the thread pool, never on the window's thread.
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "desk/store/store.h"

class QComboBox;
class QLabel;
class QTableWidget;

QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace desk {

class DeskStore;

// One China day of a platform's chart.
struct MeterDay {
    long long start = 0;  // ms since the epoch, 00:00 China time
    long long pages = 0;  // turned by the runs started that day
    long long verifications = 0;
};

// What the view shows, read in one go.
struct MeterReading {
    std::vector<RiskMeter> week, month;  // by platform
    int chartPlatform = 0;
    std::vector<MeterDay> days;  // oldest first, today last
    std::string error;           // the first read that failed; empty when all were read
};

// The spans of the table and the chart, in days.
inline constexpr int meter_view_short_days = 7;
inline constexpr int meter_view_long_days = 30;

// Reads the meter from the store (any thread).
MeterReading read_meter(Store& store, int chartPlatform, long long now);

class MeterView : public QWidget {
    Q_OBJECT
public:
    explicit MeterView(std::shared_ptr<DeskStore> store, QWidget* parent = nullptr);

    // Reads the store again; the chart is of `platform` (-1: as it was).
    void reload(int platform = -1);
    // The reading shown now (tests).
    const MeterReading& shown() const { return shown_; }

signals:
    // A reading was shown.
    void shownReading();

private:
    void show(MeterReading reading);

    std::shared_ptr<DeskStore> store_;
    QComboBox* platform_ = nullptr;
    QLabel* error_ = nullptr;
    QTableWidget* table_ = nullptr;
    QChartView* chart_ = nullptr;
    MeterReading shown_;
    int ticket_ = 0;  // only the answer to the latest reload is shown
};

}  // namespace desk
