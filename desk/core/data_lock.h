#pragma once
// One user of a data directory at a time: the desk and every command-line
// run take this lock before they touch the browser profiles, the cookie
// files or the store. It is an advisory lock on a small file in each folder
// it covers, released by the system when the holder ends, however it ends,
// so a crash never leaves a stale lock behind.
#include <string>
#include <vector>

#include "support/result.h"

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

    enum class Attempt { Held, Busy };

    // Takes the lock of every folder (creating the folders and files as
    // needed) without waiting. Held: the lock files name this process and
    // `who` ("desk" or "run"). Busy: another process has one of them;
    // holder() and busyFolder() say who and where. A failure: a lock file
    // could not be made or locked at all (its path and the system's words).
    // Unless held, nothing is.
    support::Result<Attempt> attempt(const std::vector<std::string>& folders, const std::string& who);
    // Tries again every 200 ms while busy, until `waitMs` has passed (0: once).
    support::Result<Attempt> attemptFor(const std::vector<std::string>& folders, const std::string& who,
                                        long long waitMs);
    void release();
    bool held() const { return !fds_.empty(); }

    // After a busy attempt: the text the holder wrote ("run pid 1234"),
    // empty when it could not be read, and the folder that was busy.
    const std::string& holder() const { return holder_; }
    const std::string& busyFolder() const { return busyFolder_; }
    // "the data directory F is in use by run pid 1234", for messages.
    std::string busyText() const;

private:
    std::vector<int> fds_;
    std::string holder_;
    std::string busyFolder_;
};

}  // namespace desk
