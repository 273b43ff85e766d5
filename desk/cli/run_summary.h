#pragma once
// The closing line of `Quillan run`, as `Quillan watch run-due` reads it
// from the runs it starts:
//     summary: exit=N outcome=NAME platform=P run=shop|keyword pages=N rows=N written=N run-id=N file=PATH seconds=N
// run-id is the run's id in the store, 0 when the store does not keep it.
#include <optional>
#include <string>
#include <string_view>

namespace desk::cli {

struct RunSummary {
    int exit = 0;
    std::string outcome;
    long long runId = 0;
};

// The line's fields, or nothing unless it is a whole summary line with
// every field up to the file in its place and of its form.
std::optional<RunSummary> parse_run_summary(std::string_view line);

}  // namespace desk::cli
