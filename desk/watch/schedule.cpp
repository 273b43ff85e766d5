/*
 * Reads, prints and stores watch schedules and works out when a watch is next due. A schedule is a
 * fixed interval in minutes or one time of day, either optionally with quiet hours. parseEvery,
 * parseDaily and parseQuiet read the command-line forms, describe prints them back, and toStored
 * and fromStored convert to and from a compact minute-based text. nextDue combines a schedule with
 * the watch's last run and creation time, all in epoch seconds, and a UTC offset in seconds that
 * places days and clock times in local time, then moves the result out of quiet hours.
 */
#include "desk/watch/schedule.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace desk::watch {
namespace {

constexpr int kDay = 24 * 60;
// The longest interval: 366 days, 527040 minutes.
constexpr std::int64_t kMostMinutes = 366LL * kDay;

std::string trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "HH:MM" to minutes after midnight.
std::optional<int> clockTime(std::string_view text)
{
    const auto colon = text.find(':');
    // The hour takes one or two characters and the minute exactly two: "9:30" and "09:30" read as
    // 570, while "09:5" and "123:00" are refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    int hours = 0, minutes = 0;
    const auto h = std::from_chars(text.data(), text.data() + colon, hours);
    const auto m = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minutes);
    if (h.ec != std::errc() || h.ptr != text.data() + colon || m.ec != std::errc() ||
        m.ptr != text.data() + text.size())
        return std::nullopt;
    // from_chars accepts a leading minus, so "-1:30" parses; this range check refuses it.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return std::nullopt;
    return hours * 60 + minutes;
}

std::string clockText(int minuteOfDay)
{
    char buffer[8];
    // The modulos keep both fields in range, so the 8-byte buffer always fits "HH:MM".
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", minuteOfDay / 60 % 24, minuteOfDay % 60);
    return buffer;
}

// Division rounded toward minus infinity: floorDiv(-1, 86400) is -1, so a local moment just before
// the epoch belongs to the previous day rather than day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A moment moved out of the quiet hours (to their end) when it falls inside.
std::int64_t outOfQuiet(const Schedule& s, std::int64_t at, std::int64_t utcOffset)
{
    if (!s.quiet)
        return at;
    const std::int64_t local = at + utcOffset;
    const std::int64_t dayStart = floorDiv(local, 86400) * 86400;
    const int minute = static_cast<int>((local - dayStart) / 60);
    if (!s.quiet->contains(minute))
        return at;
    std::int64_t end = dayStart + std::int64_t(s.quiet->to) * 60;
    // With quiet 23:00-07:00, a due moment at local 23:30 (minute 1410) first gets today's 07:00,
    // already past, so it moves to tomorrow's 07:00; one at 03:00 keeps today's 07:00.
    if (end <= local)
        end += 86400;  // quiet over midnight, evening side: ends tomorrow morning
    return end - utcOffset;
}

}  // namespace

bool QuietHours::contains(int minuteOfDay) const
{
    // The range is half-open: from is quiet, to is not. When from is after to, the hours cross
    // midnight and a minute on either side of it is quiet.
    if (from <= to)
        return minuteOfDay >= from && minuteOfDay < to;
    return minuteOfDay >= from || minuteOfDay < to;
}

support::Result<Schedule> parseEvery(std::string_view raw)
{
    const std::string text = lower(trimmed(raw));
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    // Lowercased first, so "6H" works; a space between number and unit stays in the unit and is
    // refused.
    const std::string unit = text.substr(digits);
    std::int64_t amount = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + digits, amount);
    // Too many digits make from_chars report out of range, which is refused here rather than
    // wrapping.
    if (digits == 0 || parsed.ec != std::errc())
        return support::failure("cannot read the interval \"" + std::string(raw) +
                                "\": give a number and a unit, such as 30m, 6h or 1d");
    std::int64_t perUnit = 0;
    if (unit == "m" || unit == "min")
        perUnit = 1;
    else if (unit == "h")
        perUnit = 60;
    else if (unit == "d")
        perUnit = kDay;
    else
        return support::failure("cannot read the interval \"" + std::string(raw) + "\": the unit must be m, h or d");
    // The limit is divided per unit so the product cannot overflow: at most 527040m, 8784h or
    // 366d.
    if (amount <= 0 || amount > kMostMinutes / perUnit)
        return support::failure("the interval \"" + std::string(raw) + "\" must be between 1m and 366d");
    Schedule s;
    s.kind = Schedule::Kind::Every;
    s.everyMinutes = amount * perUnit;
    return s;
}

support::Result<Schedule> parseDaily(std::string_view raw)
{
    const auto at = clockTime(trimmed(raw));
    if (!at)
        return support::failure("cannot read the time \"" + std::string(raw) + "\": give it as HH:MM, such as 09:30");
    Schedule s;
    s.kind = Schedule::Kind::Daily;
    s.dailyAt = *at;
    return s;
}

support::Result<QuietHours> parseQuiet(std::string_view raw)
{
    const std::string text = trimmed(raw);
    const auto dash = text.find('-');
    const auto from = dash == std::string::npos ? std::nullopt : clockTime(text.substr(0, dash));
    const auto to = dash == std::string::npos ? std::nullopt : clockTime(text.substr(dash + 1));
    if (!from || !to)
        return support::failure("cannot read the quiet hours \"" + std::string(raw) +
                                "\": give them as HH:MM-HH:MM, such as 23:00-07:00");
    // Equal ends would make contains select no minute at all.
    if (*from == *to)
        return support::failure("the quiet hours \"" + std::string(raw) + "\" begin and end at the same time");
    return QuietHours{*from, *to};
}

std::string describe(const Schedule& s)
{
    std::string text;
    if (s.kind == Schedule::Kind::Daily) {
        text = "daily " + clockText(s.dailyAt);
    } else if (s.everyMinutes % kDay == 0) {
        text = "every " + std::to_string(s.everyMinutes / kDay) + "d";
    } else if (s.everyMinutes % 60 == 0) {
        text = "every " + std::to_string(s.everyMinutes / 60) + "h";
    } else {
        text = "every " + std::to_string(s.everyMinutes) + "m";
    }
    if (s.quiet)
        text += " quiet " + clockText(s.quiet->from) + "-" + clockText(s.quiet->to);
    return text;
}

std::string toStored(const Schedule& s)
{
    // Stored values are minutes: every 90 minutes with quiet 23:00-07:00 becomes
    // "every:90+quiet:1380-420".
    std::string text = s.kind == Schedule::Kind::Daily ? "daily:" + std::to_string(s.dailyAt)
                                                       : "every:" + std::to_string(s.everyMinutes);
    if (s.quiet)
        text += "+quiet:" + std::to_string(s.quiet->from) + "-" + std::to_string(s.quiet->to);
    return text;
}

support::Result<Schedule> fromStored(std::string_view text)
{
    auto bad = [&] { return support::failure("unreadable stored schedule \"" + std::string(text) + "\""); };
    auto number = [](std::string_view t, std::int64_t& out) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
        return r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    Schedule s;
    std::string_view main = text, quiet;
    if (const auto plus = text.find("+quiet:"); plus != std::string_view::npos) {
        main = text.substr(0, plus);
        // 7 skips the "+quiet:" marker.
        quiet = text.substr(plus + 7);
    }
    std::int64_t value = 0;
    // These checks repeat the ranges of the parse functions, so a stored text they could not have
    // produced is refused.
    if (main.starts_with("every:") && number(main.substr(6), value) && value > 0 && value <= kMostMinutes) {
        s.kind = Schedule::Kind::Every;
        s.everyMinutes = value;
    } else if (main.starts_with("daily:") && number(main.substr(6), value) && value >= 0 && value < kDay) {
        s.kind = Schedule::Kind::Daily;
        s.dailyAt = static_cast<int>(value);
    } else {
        return bad();
    }
    // An empty part after "+quiet:" leaves the schedule without quiet hours.
    if (!quiet.empty()) {
        const auto dash = quiet.find('-');
        std::int64_t from = 0, to = 0;
        if (dash == std::string_view::npos || !number(quiet.substr(0, dash), from) ||
            !number(quiet.substr(dash + 1), to) || from < 0 || from >= kDay || to < 0 || to >= kDay || from == to)
            return bad();
        s.quiet = QuietHours{static_cast<int>(from), static_cast<int>(to)};
    }
    return s;
}

std::int64_t nextDue(const Schedule& s, std::int64_t lastRun, std::int64_t created, std::int64_t utcOffset)
{
    std::int64_t due = 0;
    if (s.kind == Schedule::Kind::Every) {
        // A watch that never ran is due at its creation time, that is, at once.
        due = lastRun == 0 ? created : lastRun + s.everyMinutes * 60;
    } else {
        // The first daily time after the last run (or after the watch was made).
        const std::int64_t after = std::max(lastRun, created);
        const std::int64_t local = after + utcOffset;
        const std::int64_t dayStart = floorDiv(local, 86400) * 86400;
        std::int64_t at = dayStart + std::int64_t(s.dailyAt) * 60;
        // After a run at exactly the daily time, <= pushes to tomorrow so the same slot does not
        // run twice; for a new watch, < keeps today's slot when created at that very second. At
        // offset 28800, a watch created at local 10:00 with daily 09:30 is due tomorrow at 09:30.
        if (lastRun == 0 ? at < local : at <= local)
            at += 86400;
        due = at - utcOffset;
    }
    // Both kinds are then moved out of quiet hours.
    return outOfQuiet(s, due, utcOffset);
}

}  // namespace desk::watch
