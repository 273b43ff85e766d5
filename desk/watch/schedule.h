#pragma once
// When a watch runs: every N minutes or hours, or daily at a clock time,
// with optional quiet hours in which nothing starts. Clock times are the
// desk's clock (Beijing time, as the activity logs stamp their lines).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace desk::watch {

struct QuietHours {
    int from = 0;  // minutes after midnight, inclusive
    int to = 0;    // minutes after midnight, exclusive; may be before `from` (over midnight)
    bool contains(int minuteOfDay) const;
    bool operator==(const QuietHours&) const = default;
};

struct Schedule {
    enum class Kind { Every, Daily };
    Kind kind = Kind::Every;
    std::int64_t everyMinutes = 0;  // Every
    int dailyAt = 0;                // Daily: minutes after midnight
    std::optional<QuietHours> quiet;
    bool operator==(const Schedule&) const = default;
};

// "30m", "90min", "6h", "2d" (at least one minute, at most 366 days).
support::Result<Schedule> parseEvery(std::string_view text);
// "09:30" (24-hour clock).
support::Result<Schedule> parseDaily(std::string_view text);
// "23:00-07:00"; a span of zero length is refused.
support::Result<QuietHours> parseQuiet(std::string_view text);

// The schedule as the command line takes it back: "every 6h", "daily 09:30",
// followed by " quiet 23:00-07:00" when set.
std::string describe(const Schedule& schedule);
// What the store keeps ("every:360", "daily:570", "+quiet:1380-420") and reads back.
std::string toStored(const Schedule& schedule);
support::Result<Schedule> fromStored(std::string_view text);

// When the watch is due next, in seconds since the epoch. `lastRun` is the
// start of its last run (0: never ran, so it is due at once); `created`
// when it was made (a daily watch made after today's time waits for
// tomorrow). A due time in quiet hours moves to their end. `utcOffset` is
// the clock's offset from UTC in seconds.
std::int64_t nextDue(const Schedule& schedule, std::int64_t lastRun, std::int64_t created,
                     std::int64_t utcOffset = 8 * 3600);

}  // namespace desk::watch
