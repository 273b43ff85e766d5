#pragma once
// One package download on libcurl: the transfer runs on its own thread and
// reports "started" (announced size, local path) and "finished" (byte
// count); a polling thread copies the byte count and speed into the status
// once a second; the window's timer reads the status.
//
// Only https with a verified certificate (support::caBundle()) is fetched,
// redirects included; anything else ends in the failed state.
//
// The package is bounded like its unpacked content: at most the unpack bound
// (2 GiB) and never more than the free space of the save folder. A larger
// announced size fails the download as soon as the headers are in; without
// an announced size the bytes are counted as they arrive and the transfer is
// cut at the bound. Either way it is a failed download, its file deleted.
#include "updater/unpack_package.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace updater {

// The temporary name of a package in the save folder begins so.
inline constexpr const char* package_file_prefix = ".brevmo-package-";

struct DownloadStatus {
    enum State { none = 0, waiting = 1, receiving = 2, complete = 3, failed = 4 };
    int state = none;
    std::string local_path;
    std::int64_t total = 0;  // as announced; 0 until then or when never announced
    std::int64_t downloaded = 0;
    std::int64_t speed = 0;  // bytes in the last second
};

class DownloadTask {
public:
    DownloadTask() = default;
    ~DownloadTask();
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    // Adds the task: the file goes to save_dir/file_name, made new there
    // (an existing file of that name is never written over: the download
    // fails instead); an empty file name means a fresh temporary name in
    // save_dir. False (nothing started) for an empty address.
    // `limits` stay at their defaults but in tests.
    bool start(const std::string& url, const std::string& save_dir, const std::string& file_name,
               const UnpackLimits& limits = {});

    // A snapshot; never blocks for long.
    DownloadStatus status() const;

    // Stops the transfer; the partial file is deleted.
    void stop();

private:
    void transfer(std::string url, std::string path, bool temporary, std::uint64_t most);
    void on_started(std::int64_t total, const std::string& path);
    void on_finished(std::int64_t count, bool transport_ok);
    void poll();

    mutable std::mutex mutex_;
    DownloadStatus status_;
    std::atomic<std::int64_t> received_{0};
    std::atomic<bool> stop_{false};
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread transfer_thread_;
    std::thread poll_thread_;

    friend struct DownloadCallbacks;
};

}  // namespace updater
