#pragma once
// The start-up the window and `Quillan run` share: the engine's switches
// before the application object, the desk's folders, the sandbox demo and
// the desk's state before a front uses it. Each front keeps what is its own
// (the window's lock prompt and start-up steps, the command line's lock wait
// and its single browser) and calls these at the same points.
#include <QApplication>

#include <optional>
#include <string>
#include <string_view>

#include "desk/core/desk_state.h"
#include "support/result.h"

namespace desk {

// Before the application object and the engine exist: opens the DevTools
// port only when a developer asks for it, then prepares the process for the
// embedded browser (no port behind the desk's back).
void prepare_browser_engine(bool openDevToolsPort = false);

// The application object, given the program name alone: every other word of
// the command line was the desk's. The caller owns it.
QApplication* make_application(char* programName);

// The data directory: the command line's, or the default beside the program.
void set_desk_folders(DeskState& desk, const std::string& runDir, const std::string& dataDirFromCommandLine);
// The run directory's hosts file, when there is one.
void load_desk_hosts(const DeskState& desk);

// Whether this build carries the sandbox sites (builds with tests do).
bool sandbox_built_in();
// Starts the look-alike platform sites on loopback for the rest of the
// process (with the products of catalogueDir, when given), points every host
// at them and makes the engine trust their certificate and no other of its
// kind. Fails with the sandbox's own words.
support::Result<void> start_sandbox(const std::string& dataDir, const std::string& catalogueDir);

// The desk's state before a front uses it: the pages' defaults, then the four
// tables (back from the store when there is a data directory).
void prepare_desk_state(DeskState& desk);

// The pacing of each platform's runs, from the data directory's pacing.ini;
// `overrides` (settings in that file's form) go over the line of `platform`.
// Bad settings are refused with the reason, and every platform stays unpaced.
support::Result<void> load_desk_pacing(DeskState& desk, std::optional<Platform> platform = std::nullopt,
                                       std::string_view overrides = {});

}  // namespace desk
