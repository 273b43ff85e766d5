#pragma once
// Every running updater holds a shared lock on its run directory for as long
// as it runs. The one that finds no other updater there first cleans what a
// killed updater left behind: an interrupted unpacking (see
// recover_interrupted_unpack) and partly or wholly downloaded packages.
// With another updater at work nothing is cleaned: its files are not
// leftovers.
#include <string>

namespace updater {

class RunDirClaim {
public:
    explicit RunDirClaim(const std::string& run_dir);
    ~RunDirClaim();
    RunDirClaim(const RunDirClaim&) = delete;
    RunDirClaim& operator=(const RunDirClaim&) = delete;

    // Whether this claim found the run directory to itself and cleaned it.
    bool cleaned() const { return cleaned_; }

private:
    int fd_ = -1;
    bool cleaned_ = false;
};

// The cleaning alone.
void clean_leftovers(const std::string& run_dir);

}  // namespace updater
