// The one wait that keeps serving events: it ends when its condition holds
// (asked again after the events at hand), at its time limit, or at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "desk/core/serve_events.h"

using desk::serve_events_for;
using desk::serve_events_until;

TEST(ServeEvents, EndsWhenAnEventMakesTheConditionHold)
{
    // The condition turns true in a queued call; the timer after it is
    // still served while the wait goes on.
    int served = 0;
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ++served; }, Qt::QueuedConnection);
    QTimer::singleShot(0, [&] { done = true; });
    EXPECT_TRUE(serve_events_until([&] { return done; }, 60000));
    EXPECT_EQ(served, 1);
}

TEST(ServeEvents, AConditionThatHoldsAlreadyServesNothing)
{
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(serve_events_until([] { return true; }, 60000));
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();  // leave nothing behind for the next test
    EXPECT_TRUE(ran);
}

TEST(ServeEvents, ATimeLimitEndsItAndEventsAreServedMeanwhile)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_FALSE(serve_events_until([] { return false; }, 50));
    EXPECT_TRUE(ran);
    ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    serve_events_for(20);
    EXPECT_TRUE(ran);
}

TEST(ServeEvents, WithoutALimitItWaitsForTheConditionAlone)
{
    bool done = false;
    QTimer::singleShot(0, [&] { done = true; });
    EXPECT_TRUE(serve_events_until([&] { return done; }, std::numeric_limits<std::int64_t>::max()));
}

TEST(ServeEvents, AnAnswerFromAnotherThreadEndsItOnceTheThreadIsWoken)
{
    std::atomic<bool> done{false};
    std::thread other([&] {
        done = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    EXPECT_TRUE(serve_events_until([&] { return done.load(); }, 60000));
    other.join();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
