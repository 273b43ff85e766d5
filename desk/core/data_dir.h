#pragma once
// Where the desk keeps what it gathers (the store file): `--data-dir DIR` on
// the command line, else the TARNWICK_DATA_DIR environment variable, else the
// run directory. Browser profiles and cookie files stay in the run directory.
#include <string>

namespace desk {

// The program's own file, found without Qt (the command-line commands need
// it before any application object exists); empty when it cannot be read.
std::string program_path();
// The folder that holds it: the run directory. The working folder when the
// program's file cannot be found.
std::string program_folder();

// argv is scanned for "--data-dir DIR" and "--data-dir=DIR"; the last one wins.
std::string data_dir_from_arguments(int argc, char** argv);

// The data directory: the command-line value, else the environment, else
// runDir. No trailing slash. The folder is not created here.
std::string resolve_data_dir(const std::string& runDir, const std::string& fromCommandLine);

}  // namespace desk
