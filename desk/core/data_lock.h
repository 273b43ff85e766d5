#pragma once
// One user of a data directory at a time: the desk and every command-line
// run take this lock before they touch the browser profiles, the cookie
// files or the store. It is an advisory lock on a small file in each folder
// it covers, released by the system when the holder ends, however it ends,
// so a crash never leaves a stale lock behind.
#include <string>
#include <vector>

namespace desk {

// The name of the lock file inside a folder it covers.
inline constexpr const char* kDataLockFile = "Quillan.lock";

// The folders one desk uses: the data directory and, when the browser
// profiles live elsewhere (the run directory's "4183"), that folder too.
std::vector<std::string> data_lock_folders(const std::string& runDir, const std::string& dataDir);

class DataDirLock {
public:
    DataDirLock() = default;
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

    // Takes the lock of every folder (creating the folders and files as
    // needed) without waiting. On success the lock files name this process
    // and `who` ("desk" or "run"). On failure nothing is held and holder()
    // says who has it.
    bool tryAcquire(const std::vector<std::string>& folders, const std::string& who);
    // Tries again every 200 ms until `waitMs` has passed (0: once).
    bool acquire(const std::vector<std::string>& folders, const std::string& who, long long waitMs);
    void release();
    bool held() const { return !fds_.empty(); }

    // After a failed attempt: the text the holder wrote ("run pid 1234"),
    // empty when it could not be read; and the folder that was busy, or the
    // error when a lock file could not be opened at all.
    const std::string& holder() const { return holder_; }
    const std::string& busyFolder() const { return busyFolder_; }
    const std::string& error() const { return error_; }

private:
    std::vector<int> fds_;
    std::string holder_;
    std::string busyFolder_;
    std::string error_;
};

}  // namespace desk
