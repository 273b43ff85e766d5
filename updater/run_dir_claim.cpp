#include "updater/run_dir_claim.h"

#include "updater/download_task.h"
#include "updater/unpack_package.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace updater {

namespace {

int lock(int fd, int how)
{
    int rc;
    do {
        rc = ::flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

RunDirClaim::RunDirClaim(const std::string& run_dir)
{
    // The directory itself is locked: no lock file of its own to leave behind.
    fd_ = ::open(run_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    if (lock(fd_, LOCK_EX | LOCK_NB) == 0) {
        clean_leftovers(run_dir);
        cleaned_ = true;
    } else if (errno != EWOULDBLOCK) {
        // A file system without locks: an updater is almost always alone.
        clean_leftovers(run_dir);
        cleaned_ = true;
        return;
    }
    // From exclusive to shared, so the next updater sees this one at work
    // (waits only while another one is still cleaning).
    lock(fd_, LOCK_SH);
}

RunDirClaim::~RunDirClaim()
{
    if (fd_ >= 0)
        ::close(fd_);  // also ends the lock
}

void clean_leftovers(const std::string& run_dir)
{
    recover_interrupted_unpack(run_dir);
    std::error_code ec;
    std::vector<fs::path> packages;
    for (auto it = fs::directory_iterator(run_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(package_file_prefix, 0) == 0 && it->symlink_status(ec).type() != fs::file_type::directory)
            packages.push_back(it->path());
    }
    for (const auto& package : packages)
        fs::remove(package, ec);
}

}  // namespace updater
