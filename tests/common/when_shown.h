#pragma once
// For tests that drive modal dialogs: acts on the first visible top-level
// widget of a type once it shows up, from the dialog's own event loop.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace test_support {

template <class T>
void whenShown(std::function<void(T*)> act)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                poll->stop();
                poll->deleteLater();
                act(t);
                return;
            }
    });
    poll->start(20);
}

}  // namespace test_support
