/*
 * Takes an exclusive flock on a lock file in each covered folder, all or nothing. It then writes
 * the holder's name and pid into each file, so a process that finds one busy can report who holds
 * it. Folders are normalised first, so two spellings of one folder share one lock.
 */
#include "desk/core/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace desk {

namespace {

std::string normalised(const std::string& folder)
{
    std::error_code ec;
    // weakly_canonical resolves symlinks and ".." for the part that exists, with a lexical tidy as
    // the fallback; dropping the trailing slash makes "/x/" equal "/x".
    auto path = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
    if (ec)
        path = std::filesystem::path(folder).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string readHolder(int fd)
{
    char buffer[256];
    // pread reads from offset 0 without moving the file offset, and at most 255 bytes are kept.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

std::vector<std::string> data_lock_folders(const std::string& runDir, const std::string& dataDir)
{
    std::vector<std::string> folders{normalised(dataDir)};
    const std::string profiles = normalised(runDir + "/4183");
    if (profiles != folders.front())
        folders.push_back(profiles);
    return folders;
}

DataDirLock::~DataDirLock() { release(); }

support::Result<DataDirLock::Attempt> DataDirLock::attempt(const std::vector<std::string>& folders,
                                                           const std::string& who)
{
    // Locks from an earlier call are dropped first, so the result reflects this call only.
    release();
    holder_.clear();
    busyFolder_.clear();
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string path = folder + "/" + kDataLockFile;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            const std::string why = path + ": " + std::strerror(errno);
            release();
            return support::failure(why);
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                release();
                return support::failure(path + ": " + std::strerror(error));
            }
            holder_ = readHolder(fd);
            busyFolder_ = folder;
            ::close(fd);
            // Locks already taken on earlier folders are let go, so a busy attempt leaves nothing
            // held.
            release();
            return Attempt::Busy;
        }
        fds_.push_back(fd);
    }
    // Say who holds it, for whoever finds it busy.
    const std::string text = who + " pid " + std::to_string(::getpid()) + "\n";
    for (int fd : fds_) {
        // The file is emptied first, so a shorter text such as "run pid 12" leaves no tail of a
        // longer earlier one; a failed write is ignored.
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
            (void)written;
        }
    }
    return Attempt::Held;
}

support::Result<DataDirLock::Attempt> DataDirLock::attemptFor(const std::vector<std::string>& folders,
                                                              const std::string& who, long long waitMs)
{
    // A negative wait counts as 0. With 1000 ms the call tries at about 0, 200 … 1000 ms, six
    // tries, unless one is held or fails first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        auto got = attempt(folders, who);
        if (!got || *got == Attempt::Held || std::chrono::steady_clock::now() >= deadline)
            return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::string DataDirLock::busyText() const
{
    return "the data directory " + busyFolder_ + " is in use by " +
           (holder_.empty() ? std::string("another program") : holder_);
}

void DataDirLock::release()
{
    // Called by the destructor and by each attempt, so it also has to work on an empty list.
    for (int fd : fds_) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    fds_.clear();
}

}  // namespace desk
