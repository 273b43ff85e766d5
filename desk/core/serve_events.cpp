#include "desk/core/serve_events.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace desk {

bool serve_events_until(const std::function<bool()>& done, std::int64_t timeoutMs)
{
    if (done())
        return true;
    // A limit past the clock's range waits for the condition alone.
    const auto now = std::chrono::steady_clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    const auto deadline = timeoutMs >= room.count()
                              ? std::chrono::steady_clock::time_point::max()
                              : now + std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 0));
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // In spans a timer can hold.
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return done();
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Asked once the events at hand are served, before waiting for more.
        if (dispatcher)
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
                if (done())
                    loop.quit();
            });
        timer.start(static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
        loop.exec();
        if (done())
            return true;
        if (timer.isActive())
            return false;  // the program is ending: every event loop was told to leave
    }
}

}  // namespace desk
