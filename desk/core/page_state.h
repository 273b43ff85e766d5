#pragma once
// The thread-safe state of one platform page: texts of its fields and
// buttons, enabled states, current pages of its tab controls and drop-down,
// and its activity log. Widgets bind to it on the GUI thread; workers read
// fields and write through it. Control names are the design names (UTF-8,
// as the widgets' objectName); all texts are GBK.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desk/core/platform.h"

namespace desk {

class PageState {
public:
    explicit PageState(Platform platform);
    ~PageState();
    PageState(const PageState&) = delete;
    PageState& operator=(const PageState&) = delete;
    Platform platform() const { return platform_; }

    std::string text(std::string_view control) const;
    void setText(std::string_view control, std::string gbk);
    bool isEnabled(std::string_view control) const;  // true unless set otherwise
    void setEnabled(std::string_view control, bool on);
    int currentIndex(std::string_view control) const;  // 0 unless set otherwise
    void setCurrentIndex(std::string_view control, int index);

    // The activity log: appends raw text (a whole line with its CR LF).
    void appendLog(const std::string& gbk);
    std::string logText() const;
    std::string logBoxName() const;

    // Called first in every page state's destructor, while it is still whole:
    // the activity log drops the lines on their way to it there. The log
    // sets it before it takes its first line, so the state needs not know it.
    using DestroyHook = void (*)(const PageState& state);
    static void setDestroyHook(DestroyHook hook);

    // Called after each change with the control's name (the log box name
    // for log appends), on the thread that made the change.
    using Observer = std::function<void(const std::string& control)>;
    int addObserver(Observer observer);
    // Once this has returned the observer is never called again, and a call
    // of it running on another thread has finished: what it refers to may
    // go. Removing an observer from inside one of its own calls does not
    // wait (nor may an observer remove one that might be removing it).
    void removeObserver(int id);

private:
    struct Registration {
        Observer observer;
        bool removed = false;
        std::vector<std::thread::id> calling;  // threads inside a call of it
    };

    void notify(const std::string& control);

    const Platform platform_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, bool, std::less<>> enabled_;
    std::map<std::string, int, std::less<>> indexes_;
    std::string log_;
    std::mutex observerMutex_;
    std::condition_variable observerIdle_;  // a call of an observer has ended
    std::map<int, std::shared_ptr<Registration>> observers_;
    int nextObserver_ = 1;
};

}  // namespace desk
