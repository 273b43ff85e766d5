#pragma once
// The updater's window "自动更新系统": fetches the release record, downloads
// the package with progress, installs it and starts the desk.
#include "release/release_window.h"
#include "updater/download_task.h"
#include "updater/fetch_release_record.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <thread>

namespace updater {

struct UpdaterOptions {
    std::string run_dir;        // where the package is unpacked and the desk lives
    std::string server_host;    // release server "host[:port]"
    std::string desktop_dir;    // where the launcher goes
};

class UpdaterWindow : public QWidget {
    Q_OBJECT
public:
    UpdaterWindow(UpdaterOptions options, release::MessageBoxes& boxes, QWidget* parent = nullptr);
    ~UpdaterWindow() override;

    // The window-creation steps: write the settings file, fetch the release
    // record (on a helper thread, so the window stays live), start_download.
    void begin();

    // Starts the download of the fetched address; "启动失败" when not accepted.
    void start_download();

    // The record as fetched (for tests).
    const UpdaterRecord& record() const { return record_; }
    // The program file install_package started, empty before.
    const std::string& started_program() const { return started_program_; }

signals:
    void release_record_fetched();

private:
    void tick();
    void install_package();

    UpdaterOptions options_;
    release::MessageBoxes& boxes_;
    UpdaterRecord record_;
    std::unique_ptr<DownloadTask> download_;
    std::thread fetch_thread_;
    std::string started_program_;

    QProgressBar* progress_;
    QLabel* state_;
    QGroupBox* group_;
    QLabel* download_state_;
    QLabel* downloaded_;
    QLabel* total_;
    QLabel* speed_;
    QTimer* timer_;
};

}  // namespace updater
