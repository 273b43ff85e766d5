#pragma once
// Unpacks the package over the installation, safely: every entry is checked
// first (no absolute names, no "..", no links or other special files), the
// archive is unpacked into a staging folder inside the run directory, and
// only then are the files moved over the installation. Nothing is written
// outside the run directory; a refused or unreadable archive changes nothing.
#include <string>

namespace updater {

// Why a package was not installed.
enum class UnpackResult { ok, unreadable, unsafe_entry, write_failed };

UnpackResult unpack_package(const std::string& zip_path, const std::string& run_dir);

}  // namespace updater
