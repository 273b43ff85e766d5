#pragma once
// The arguments of `Quillan run`, read with QCommandLineParser and checked
// before anything else starts: a bad argument ends the program with code 2
// and the usage on stderr.
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

#include "desk/cli/run_output.h"
#include "desk/core/page_state.h"

namespace desk::cli {

enum class VerificationPolicy { Stop, Wait };

struct RunOptions {
    Platform platform{};
    bool shopRun = false;
    std::string
        target;  // UTF-8: the shop id (or, where the platform takes one, an item link or appUid), or the keyword
    std::optional<long> pages;            // keyword runs: result pages at most
    std::optional<std::int64_t> delayMs;  // unset: the page field's default
    std::optional<int> sortIndex;         // shop runs with a sort box: index into its choices
    std::string out;                      // as given (local path)
    OutputFormat format = OutputFormat::CsvGbk;
    bool append = false;
    VerificationPolicy onVerification = VerificationPolicy::Stop;
    std::optional<std::int64_t> timeoutS;
    std::int64_t waitLockS = 0;
    bool sandbox = false;
    std::string sandboxCatalogue;  // --sandbox-catalogue, empty: the shipped catalogue
    std::string dataDir;           // --data-dir, empty when not given
    std::string account;           // --account, UTF-8; empty: the platform's current account
    std::string teamDb;            // --team-db, empty when not given (never shown: it may hold a password)
    // The pacing options given, as the data directory's settings spell them
    // ("jitter=0.2 budget=300"); they go over the platform's settings.
    std::string pacing;
};

struct ParsedArguments {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Error;
    RunOptions options;
    std::string error;  // Kind::Error: what was wrong (one line, UTF-8)
};

// arguments: the whole command line, program name first, then "run".
ParsedArguments parse_run_arguments(const QStringList& arguments);

// The help text (UTF-8): every option and a few examples.
std::string run_usage_text();

// Platform names as the command line takes them.
const char* platform_name(Platform platform);

}  // namespace desk::cli
