#pragma once
// The closing line of `Quillan run`, as `Quillan watch run-due` reads it
// from the runs it starts:
//     summary: exit=N outcome=NAME platform=P run=shop|keyword pages=N rows=N written=N run-id=N account="NAME"
//              file=PATH seconds=N
// (one line). run-id is the run's id in the store, 0 when the store does not
// keep it. The account is the name of the account the run used, always in
// double quotes, which no account name can hold: a name with spaces reads
// back whole, and "" is a run that ended before its account was known.
#include <optional>
#include <string>
#include <string_view>

namespace desk::cli {

struct RunSummary {
    int exit = 0;
    std::string outcome;
    long long runId = 0;
    std::string account;  // empty for a line without one (older programs) or ""
};

// account="NAME" as the line writes it.
std::string summary_account_field(std::string_view name);

// The line's fields, or nothing unless it is a whole summary line with
// every field up to the file in its place and of its form; the account
// may be missing, as older programs wrote the line.
std::optional<RunSummary> parse_run_summary(std::string_view line);

}  // namespace desk::cli
