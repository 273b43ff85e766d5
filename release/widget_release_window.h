#pragma once
// ReleaseWindow over a QWidget main window whose controls carry their design
// names as objectName: "透明标签_公告", "透明标签_客服", "图片框_AD1".."图片框_AD4",
// "透明标签_Text1".."透明标签_Text5" (QLabel or any widget with a "text" /
// "pixmap" property). Ad slot changes made on the worker are posted to the
// window's thread.
#include "release/release_window.h"

#include <QPointer>
#include <memory>
#include <QWidget>

namespace release {

class WidgetReleaseWindow : public ReleaseWindow {
public:
    // With `serve_events`, blocking requests run on a helper thread while the
    // window's thread keeps serving its events.
    explicit WidgetReleaseWindow(QWidget* window, bool serve_events = true);

    void set_title(const std::string& title) override;
    bool set_window_icon(const std::string& bytes) override;
    void set_announcement(const std::string& text) override;
    void set_contact(const std::string& text) override;
    void show_ad_picture_slot(int slot) override;
    bool set_ad_picture(int slot, const std::string& bytes) override;
    void show_ad_text(int slot, const std::string& text) override;
    bool start_updater(const std::string& program_path) override;
    // Closes the window and ends the process at once.
    void quit() override;
    bool run_blocking(std::function<void()> work, std::chrono::milliseconds limit) override;
    void show_checking(bool on) override;

private:
    QWidget* find(const QString& name) const;
    void set_text(const QString& name, const std::string& gbk);
    void post(std::function<void()> change);

    QPointer<QWidget> window_;
    bool serve_events_;
    std::unique_ptr<QWidget> checking_;  // the "checking for updates" window
};

}  // namespace release
