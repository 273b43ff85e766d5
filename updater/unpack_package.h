#pragma once
// Unpacks the package over the installation, safely: every entry is checked
// first (no absolute names, no "..", no links or other special files), the
// total size is checked against a bound and the free space, the archive is
// unpacked into a staging folder inside the run directory, and only then are
// the files moved over the installation, each file it replaces kept in a
// backup folder until all moves are done, and a journal listing the moves
// kept beside them while they run. When a move fails, the files moved so far
// are taken out again and the backups put back; after a kill, the next start
// does the same (recover_interrupted_unpack). Nothing is written
// outside the run directory; a refused, unreadable or failed package leaves
// the installation as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace updater {

// Why a package was not installed: the reasons unpack_package fails with.
inline constexpr const char* unpack_unreadable = "the package cannot be read";
inline constexpr const char* unpack_unsafe_entry = "the package holds an entry that may not be unpacked";
inline constexpr const char* unpack_too_large = "the package is larger than the bound or the free space";
inline constexpr const char* unpack_write_failed = "the package could not be put over the installation";

struct UnpackLimits {
    std::uint64_t max_total = std::uint64_t{2} << 30;  // 2 GiB unpacked at most
    // Free space of the run directory; unset: asked of the file system.
    std::optional<std::uint64_t> free_space;
};

// The most bytes a package may bring into `dir`: the bound, or the free
// space there when that is less (none when it cannot be told).
std::uint64_t package_bound(const UnpackLimits& limits, const std::string& dir);

// The names of the delivered programs (the desk and the updater): made
// executable whatever system made the package.
bool is_delivered_program(const std::string& entry_name);

// Tests only: called after each entry is unpacked into the staging folder,
// after each file is moved over the installation, once the replacement is
// complete, and after each step of undoing it (a test ends the process there
// as a kill would).
using UnpackCheckpoint = std::function<void()>;

// `installed`, when given, receives the names (relative, "/"-separated) of
// the files the package put into the installation.
support::Result<void> unpack_package(const std::string& zip_path, const std::string& run_dir,
                                     const UnpackLimits& limits = {}, std::vector<std::string>* installed = nullptr,
                                     const UnpackCheckpoint& checkpoint = {});

// Cleans what an unpacking cut short (the updater killed) left in run_dir:
// a replacement that had not finished is undone from its journal (each
// replaced file put back from the backups, each added file and made folder
// taken out), one that had finished keeps the new files; the staging folder,
// the backups and the journal go. Run only while no other updater works in
// run_dir.
void recover_interrupted_unpack(const std::string& run_dir);

}  // namespace updater
