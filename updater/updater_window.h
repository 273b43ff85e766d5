#pragma once
// The updater's window "自动更新系统": fetches the release record, downloads
// the package with progress, installs it and starts the desk.
#include "release/release_window.h"
#include "updater/download_task.h"
#include "updater/fetch_release_record.h"
#include "updater/run_dir_claim.h"
#include "updater/unpack_package.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <thread>

namespace updater {

struct UpdaterOptions {
    std::string run_dir;                  // where the package is unpacked and the desk lives
    std::string server_host;              // release server "host[:port]"
    std::string desktop_dir;              // where the launcher goes
    std::string updater_name = "Brevmo";  // this program's file name in run_dir
    UnpackLimits limits;                  // bounds of the package, downloaded and unpacked; tests make them small
};

// The file name the desk gets in the run directory: the product name, unless
// that is empty, could point elsewhere, or would replace another file of the
// installation (the updater, the settings file, hosts.ini, a folder, a file
// the package brought); then the desk keeps its own name "Quillan".
std::string program_name(const std::string& product_gbk, const std::string& run_dir, const std::string& updater_name,
                         const std::vector<std::string>& delivered);

class UpdaterWindow : public QWidget {
    Q_OBJECT
public:
    UpdaterWindow(UpdaterOptions options, release::MessageBoxes& boxes, QWidget* parent = nullptr);
    ~UpdaterWindow() override;

    // The window-creation steps: claim the run directory (cleaning what a
    // killed updater left there), write the settings file, fetch the release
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

protected:
    // Closing ends a release query that is still running (within about a
    // second) and waits for its thread.
    void closeEvent(QCloseEvent* event) override;

private:
    void tick();
    void stop_fetch();
    void start_old_desk(const std::string& name);
    void install_package();

    UpdaterOptions options_;
    release::MessageBoxes& boxes_;
    UpdaterRecord record_;
    std::unique_ptr<RunDirClaim> claim_;
    std::unique_ptr<DownloadTask> download_;
    std::thread fetch_thread_;
    std::atomic<bool> cancel_fetch_{false};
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
