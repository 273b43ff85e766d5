#pragma once
// What the desk's release step needs from the main window. The desk's window
// implements it (release_widgets has a QWidget version); tests record calls.
// All texts are GBK.
#include <chrono>
#include <functional>
#include <string>

namespace release {

// Every message box of the release step goes through here, so tests answer
// them.
class MessageBoxes {
public:
    enum class Buttons { ok, ok_cancel };
    enum class Answer { ok, cancel };
    virtual ~MessageBoxes() = default;
    // An empty title leaves the windowing layer's default.
    virtual Answer show(const std::string& text, const std::string& title, Buttons buttons) = 0;
};

class ReleaseWindow {
public:
    virtual ~ReleaseWindow() = default;

    // Called on the window's thread by release_check.
    virtual void set_title(const std::string& title) = 0;
    // Sets the window icon from the bytes of an icon file. False when the
    // bytes are not an icon; the window then keeps the icon it had.
    virtual bool set_window_icon(const std::string& bytes) = 0;
    virtual void set_announcement(const std::string& text) = 0;  // "透明标签_公告"
    virtual void set_contact(const std::string& text) = 0;       // "透明标签_客服"

    // Called on the ad worker: implementations hand the change to the
    // window's thread. slot is 0..3 for "图片框_AD1".."图片框_AD4".
    virtual void show_ad_picture_slot(int slot) = 0;
    // Shows the bytes as the slot's picture (nothing when they are not an
    // image); true when the slot now holds a picture.
    virtual bool set_ad_picture(int slot, const std::string& bytes) = 0;
    // slot is 0..4 for "透明标签_Text1".."透明标签_Text5": visible, with the text.
    virtual void show_ad_text(int slot, const std::string& text) = 0;

    // Starts the program without arguments and without waiting.
    virtual bool start_updater(const std::string& program_path) = 0;
    // Closes the main window and ends the process. A test double may return.
    virtual void quit() = 0;

    // Runs blocking network work for the window's thread and waits for it at
    // most `limit`. The default runs it in place (and so waits it out); a
    // window may run it elsewhere and keep serving its events. False when
    // the limit came first: the work then goes on alone, so it must own
    // everything it touches.
    virtual bool run_blocking(std::function<void()> work, std::chrono::milliseconds limit)
    {
        (void)limit;
        work();
        return true;
    }
    // Shows or hides a small window saying that updates are being checked,
    // while the release query runs before the main window is shown.
    virtual void show_checking(bool on) { (void)on; }
    // Starts the ad worker; the default detaches a std::thread.
    virtual void start_worker(std::function<void()> job);
};

}  // namespace release
