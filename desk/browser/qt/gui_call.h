#pragma once
// Carrying browser calls to the GUI thread. A call made on the GUI thread
// runs at once and, while it waits for an asynchronous answer, keeps serving
// events (desk/core/serve_events.h, so it never deadlocks); a call from any other
// thread is posted to the GUI thread and the caller waits for the answer.
// Either way the call starts through the calling thread's gate
// (desk/browser/call_gate.h), right where it starts; a refused call gives
// the fallback.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "desk/browser/call_gate.h"
#include "desk/core/serve_events.h"

namespace desk::qt {

inline bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// `start` runs on the GUI thread and must call the finish routine it is given
// exactly once, now or later. The result; `timedOut` when `timeoutMs` passes
// first, `refused` when `context` is gone or the calling thread's gate
// refuses the call.
template <class T>
T awaitOnGui(QObject* context, std::function<void(std::function<void(T)>)> start, T timedOut, int timeoutMs, T refused)
{
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        T value{};
    };
    auto state = std::make_shared<State>();
    auto finish = [state](T value) {
        {
            std::lock_guard lock(state->mutex);
            if (state->done)
                return;
            state->done = true;
            state->value = std::move(value);
        }
        state->cv.notify_all();
        // A GUI thread waiting for the answer looks again once it is woken.
        if (!onGuiThread() && QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    };

    if (onGuiThread()) {
        if (!context || !pass_call_gate(this_thread_call_gate(), [&] { start(finish); }))
            return refused;
        serve_events_until(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->done;
            },
            timeoutMs);
        std::lock_guard lock(state->mutex);
        if (state->done)
            return std::move(state->value);
        state->done = true;  // late answers are dropped
        return timedOut;
    }

    // The gate is asked on the GUI thread as the call runs there, so a stop
    // handled there before it keeps it from running at all.
    QPointer<QObject> guard(context);
    if (!guard || !QMetaObject::invokeMethod(
                      context,
                      [start, finish, refused, gate = this_thread_call_gate()] {
                          if (!pass_call_gate(gate, [&] { start(finish); }))
                              finish(refused);
                      },
                      Qt::QueuedConnection))
        return refused;
    std::unique_lock lock(state->mutex);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->done; })) {
        state->done = true;
        return timedOut;
    }
    return std::move(state->value);
}

// The same with one answer for every call that does not finish.
template <class T>
T awaitOnGui(QObject* context, std::function<void(std::function<void(T)>)> start, T fallback, int timeoutMs)
{
    T refused = fallback;
    return awaitOnGui<T>(context, std::move(start), std::move(fallback), timeoutMs, std::move(refused));
}

// Runs `work` on the GUI thread and waits for it (no asynchronous answer).
template <class T>
T callOnGui(QObject* context, std::function<T()> work, T fallback, int timeoutMs = 30000)
{
    return awaitOnGui<T>(
        context, [work](std::function<void(T)> finish) { finish(work()); }, std::move(fallback), timeoutMs);
}

inline void callOnGui(QObject* context, std::function<void()> work, int timeoutMs = 30000)
{
    callOnGui<bool>(
        context,
        [work] {
            work();
            return true;
        },
        false, timeoutMs);
}

}  // namespace desk::qt
