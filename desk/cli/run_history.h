#pragma once
// Whether a command-line run is kept in the store's history (the run, its
// rows, the products' sightings). A run the store could not take, because
// the file could not be used from the start (read-only, corrupt, from a
// newer program, locked) or a commit failed during the run (disk full), has
// its rows in the output file only; it must not end as if all were kept.
#include <string>

namespace desk {
struct DeskState;
}

namespace desk::cli {

// Why the run is not (or not wholly) in the history, one line in plain words
// (UTF-8); empty when the store took everything. Asked once the store is closed.
std::string history_shortfall(const DeskState& desk);

// The exit code of a run whose own outcome is runCode: a finished run the
// history lacks ends with exit_not_kept; any other outcome keeps its code,
// which says more about the run.
int exit_code_with_history(int runCode, const std::string& shortfall);

}  // namespace desk::cli
