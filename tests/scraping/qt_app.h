#pragma once
// One QCoreApplication for a test program, made on first use on the main thread.
#include <QCoreApplication>

#include "tests/common/serve.h"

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
    return test_support::serveUntil(done, limitMs);
}

}  // namespace scraping_test
