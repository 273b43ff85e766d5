#pragma once
// Unpacks the package over the installation, safely: every entry is checked
// first (no absolute names, no "..", no links or other special files), the
// total size is checked against a bound and the free space, the archive is
// unpacked into a staging folder inside the run directory, and only then are
// the files moved over the installation, each file it replaces kept in a
// backup folder until all moves are done. When a move fails, the files moved
// so far are taken out again and the backups put back. Nothing is written
// outside the run directory; a refused, unreadable or failed package leaves
// the installation as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater {

// Why a package was not installed.
enum class UnpackResult { ok, unreadable, unsafe_entry, too_large, write_failed };

struct UnpackLimits {
    std::uint64_t max_total = std::uint64_t{2} << 30;   // 2 GiB unpacked at most
    // Free space of the run directory; unset: asked of the file system.
    std::optional<std::uint64_t> free_space;
};

// The most bytes a package may bring into `dir`: the bound, or the free
// space there when that is less (none when it cannot be told).
std::uint64_t package_bound(const UnpackLimits& limits, const std::string& dir);

// The names of the delivered programs (the desk and the updater): made
// executable whatever system made the package.
bool is_delivered_program(const std::string& entry_name);

// `installed`, when given, receives the names (relative, "/"-separated) of
// the files the package put into the installation.
UnpackResult unpack_package(const std::string& zip_path, const std::string& run_dir, const UnpackLimits& limits = {},
                            std::vector<std::string>* installed = nullptr);

}  // namespace updater
