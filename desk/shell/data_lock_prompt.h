#pragma once
// The desk's side of the data-directory lock: taken at start, before any
// browser profile or store is opened, and held until the process ends.
#include <string>
#include <vector>

#include "desk/core/data_lock.h"

namespace desk {

// Takes the lock. When a command-line run (or another desk) holds it, says
// so and offers to wait for it or to quit; false when the user quits.
bool take_data_dir_lock(DataDirLock& lock, const std::vector<std::string>& folders);

// Who holds the lock, as the desk tells the user (UTF-8).
std::string lock_holder_text(const std::string& holder);

}  // namespace desk
