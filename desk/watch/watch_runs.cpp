/*
 * Works out when a watch runs and which alerts a run raises. Scheduling reads the stored schedule
 * text and passes the record's millisecond times to nextDue as seconds. After a run,
 * alertsAfterRun either raises the outcome's own alert or compares the run with the previous
 * finished run of the same target, using the store's changes and the watch's rules. The rules and
 * channels helpers drop stored entries that no longer parse instead of failing.
 */
#include "desk/watch/watch_runs.h"

#include "desk/watch/schedule.h"

namespace desk::watch {

std::optional<std::int64_t> watchNextDue(const WatchRecord& watch)
{
    const auto schedule = fromStored(watch.schedule);
    if (!schedule)
        return std::nullopt;
    // The record keeps milliseconds and nextDue takes seconds, so both times are divided by 1000;
    // the clock offset is left at nextDue's default.
    return nextDue(*schedule, watch.lastStartedAt / 1000, watch.createdAt / 1000);
}

bool watchDue(const WatchRecord& watch, std::int64_t nowS)
{
    if (watch.paused)
        return false;
    const auto due = watchNextDue(watch);
    return due && *due <= nowS;
}

support::Result<long long> parseRepeatMinutes(std::string_view text)
{
    constexpr long long week = 7 * 24 * 60;
    // At most six digits keeps stoll far from overflow, and an empty or non-digit text (such as
    // "-5") becomes -1 so that it is refused below.
    bool digits = !text.empty() && text.size() <= 6;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    const long long minutes = digits ? std::stoll(std::string(text)) : -1;
    // For example, "90" gives 90, "10080" is the largest accepted, and "10081" is refused.
    if (minutes < 0 || minutes > week)
        return support::failure("cannot read the repeat window \"" + std::string(text) +
                                "\": give whole minutes from 0 (every alert is sent) to " + std::to_string(week) +
                                " (a week)");
    return minutes;
}

std::string describeRepeat(long long minutes)
{
    // For example, 60 gives "the hour", 1 gives "1 minute" and 90 gives "90 minutes".
    if (minutes == 60)
        return "the hour";
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

std::vector<AlertRule> watchRules(const WatchRecord& watch)
{
    std::vector<AlertRule> rules;
    for (const auto& text : watch.rules)
        if (auto rule = parseAlertRule(text))
            rules.push_back(*rule);
    return rules;
}

std::vector<Channel> watchChannels(const WatchRecord& watch)
{
    std::vector<Channel> channels;
    for (const auto& text : watch.channels)
        if (auto channel = parseChannel(text))
            channels.push_back(*channel);
    return channels;
}

std::optional<Alert::Event> outcomeEvent(std::string_view outcome)
{
    if (outcome == "finished")
        return std::nullopt;
    if (outcome == "verification" || outcome == "login" || outcome == "login-required")
        return Alert::Event::NeedsHuman;
    if (outcome == "budget")
        return Alert::Event::Budget;
    return Alert::Event::RunFailed;
}

support::Result<std::vector<Alert>> alertsAfterRun(Store& store, const WatchRecord& watch, const WatchRun& done,
                                                   const std::string& platformCode, const std::string& platformLabel,
                                                   std::int64_t nowMs)
{
    Alert alert;
    alert.watch = watch.id;
    alert.platform = platformCode;
    alert.platformLabel = platformLabel;
    // Only the fields common to both kinds of alert are filled here; the event, and possibly the
    // outcome, are set once it is known which alert this is.
    alert.kind = watch.kind == RunKind::Shop ? "shop" : "keyword";
    alert.target = watch.target;
    alert.outcome = done.outcome;
    if (done.run) {
        alert.runId = done.run->id;
        // Duplicates count as rows too, so a run that only found known rows still reports them; an
        // end time of zero means the run was never closed, and the current time is used instead.
        alert.rows = done.run->rowsAdded + done.run->duplicates;
        alert.startedMs = done.run->startedAt;
        alert.endedMs = done.run->endedAt ? done.run->endedAt : nowMs;
    } else {
        alert.startedMs = alert.endedMs = nowMs;
    }

    std::vector<Alert> alerts;
    // A finished run that the store does not have is no finished watch run:
    // there is nothing to compare and nobody would know.
    const std::string outcome = done.run || done.outcome != "finished" ? done.outcome : std::string("not-kept");
    // Past this check the outcome is "finished" and done.run is set, because a finished outcome
    // without a run was renamed "not-kept" above. That makes the dereferences below valid.
    if (const auto event = outcomeEvent(outcome)) {
        alert.event = *event;
        alert.outcome = outcome;
        alerts.push_back(std::move(alert));
        return alerts;
    }

    const auto runs = store.runs(watch.platform, done.run->target);
    if (!runs)
        return support::failure(runs.error());
    const RunRecord* previous = nullptr;
    for (const auto& r : *runs)  // newest first
        if (r.id < done.run->id && r.kind == done.run->kind && r.end == RunEnd::Finished) {
            previous = &r;
            break;
        }
    if (!previous)
        return alerts;
    const auto changes = store.changes(previous->id, done.run->id);
    if (!changes)
        return support::failure(changes.error());
    // Changes that no rule selects raise nothing, so a finished run can yield an empty list.
    alert.changes = selectChanges(watchRules(watch), *changes);
    if (!alert.changes.empty()) {
        alert.event = Alert::Event::Changes;
        alerts.push_back(std::move(alert));
    }
    return alerts;
}

}  // namespace desk::watch
