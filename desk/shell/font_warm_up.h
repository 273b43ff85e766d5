#pragma once
// The font configuration is read once per process, and the first Chinese
// text also has the fallback fonts looked up: some milliseconds that would
// otherwise fall on the window's construction, before the browsers start.
// A FontWarmUp does both on a thread of its own while the main thread goes
// on (Qt renders text outside the GUI thread; what it learns about the
// fonts is shared). The main thread, when it gets there first, simply waits
// for the font database as it would have anyway.
#include <QFont>

#include <thread>

namespace desk {

class FontWarmUp {
public:
    // Measures Chinese text in `font` (the application's) on a new thread.
    // Needs the application object; must end before it goes.
    explicit FontWarmUp(const QFont& font);
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Waits for the thread (also done by the destructor).
    void wait();

private:
    std::thread thread_;
};

}  // namespace desk
