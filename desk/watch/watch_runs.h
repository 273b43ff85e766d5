#pragma once
// What happens around a watch's run, for both fronts: whether a watch is
// due, the outcome's own alert, and the alerts the run calls for once it
// is in the store.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/store/store.h"
#include "desk/watch/alert.h"
#include "desk/watch/alert_rules.h"
#include "support/result.h"

namespace desk::watch {

// When the watch is due next (seconds since the epoch); nullopt when its
// stored schedule cannot be read.
std::optional<std::int64_t> watchNextDue(const WatchRecord& watch);
// Due at `nowS` and not paused.
bool watchDue(const WatchRecord& watch, std::int64_t nowS);

// The window within which the same alert of the watch is not sent again.
inline std::chrono::seconds repeatWindow(const WatchRecord& watch) { return std::chrono::minutes(watch.repeatMinutes); }
// "--repeat-window MINUTES" as given: a whole number of minutes from 0 (every
// alert is sent) to a week.
support::Result<long long> parseRepeatMinutes(std::string_view text);
// "the hour", "90 minutes": the window for people.
std::string describeRepeat(long long minutes);

// The watch's rules and channels as kept; an entry that no longer reads
// is left out (add and edit refuse them, so only a hand-edited store has one).
std::vector<AlertRule> watchRules(const WatchRecord& watch);
std::vector<Channel> watchChannels(const WatchRecord& watch);

// The alert a run's outcome calls for whatever the rules: verification and
// login need a human; the day's page budget spent has its own (the run goes
// on the next day); any other end but "finished" is a failed run (empty,
// short, failed, stopped, time limit, ...). Nothing for a finished run.
std::optional<Alert::Event> outcomeEvent(std::string_view outcome);

// What a watch's run ended with, as its front saw it.
struct WatchRun {
    std::optional<RunRecord> run;  // the run in the store; none when it ended before it began
    std::string outcome;           // "finished", "verification", "empty", ...
};

// The alerts of one run of the watch: the outcome's alert, or, for a
// finished run, the changes since the last finished run of the same target
// that the watch's rules select (none on the target's first run, when
// nothing is there to compare). A run that did not finish is never compared:
// what it did not reach is not gone.
support::Result<std::vector<Alert>> alertsAfterRun(Store& store, const WatchRecord& watch, const WatchRun& done,
                                                   const std::string& platformCode, const std::string& platformLabel,
                                                   std::int64_t nowMs);

}  // namespace desk::watch
