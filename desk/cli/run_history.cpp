/*
 * Turns the store's state after a run into one plain line saying why the history lacks the run. It
 * also lets a finished run's exit code reflect that line.
 */
#include "desk/cli/run_history.h"

#include "desk/cli/exit_codes.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/store/store.h"

namespace desk::cli {

namespace {

// Finishes the sentence "the store FILE ...". None reads "is in use", and the trailing return
// covers any value outside the listed cases.
const char* problemWords(StoreProblem problem)
{
    switch (problem) {
    case StoreProblem::None: return "is in use";
    case StoreProblem::CannotCreate: return "cannot be created";
    case StoreProblem::ReadOnly: return "is read-only";
    case StoreProblem::Locked: return "is in use by another program";
    case StoreProblem::Corrupt: return "is corrupt";
    case StoreProblem::NewerSchema: return "comes from a newer version of the program";
    case StoreProblem::DiskFull: return "could not be written (disk full)";
    case StoreProblem::Failed: return "could not be used";
    }
    return "could not be used";
}

}  // namespace

std::string history_shortfall(const DeskState& desk)
{
    // An empty data directory makes the path relative to the current one: "./" followed by the
    // store's file name.
    const std::string file = (desk.dataDir.empty() ? std::string(".") : desk.dataDir) + "/" + Store::file_name;
    if (!desk.store)
        return "the run is not kept in the history: the store " + file + " was not opened";
    const StoreProblem problem = desk.store->problem();
    // A store with no problem took everything, and the empty line tells exit_code_with_history to
    // keep the run's code.
    if (problem == StoreProblem::None)
        return {};
    std::string line = "the run is not kept in the history: the store " + file + " " + problemWords(problem);
    const std::string detail = desk.store->problemDetail();
    if (!detail.empty())
        line += " (" + detail + ")";
    return line + "; its rows are in the output file only";
}

int exit_code_with_history(int runCode, const std::string& shortfall)
{
    // Only exit_finished is changed: runCode 0 with a non-empty shortfall gives 8, while 3 stays 3
    // whatever the shortfall says.
    return runCode == exit_finished && !shortfall.empty() ? exit_not_kept : runCode;
}

}  // namespace desk::cli
