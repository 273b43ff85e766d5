#pragma once
// One QCoreApplication for a test program, made on first use on the main thread.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace scraping_test {

inline QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "scraping_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Serves events until done() or the limit passes; returns done().
inline bool serveUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    app();
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace scraping_test
