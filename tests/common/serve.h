#pragma once
// Serving the GUI thread's events while a test waits for work done on
// other threads (runs, captured responses, the engine).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace test_support {

// Serves events until done() or the limit passes; returns done(). Sleeps a
// little between rounds so the waiting test leaves the cores to the engine.
inline bool serveUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Serves events for a while.
inline void serveFor(int ms)
{
    serveUntil([] { return false; }, ms);
}

}  // namespace test_support
