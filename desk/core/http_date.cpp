/*
 * Parses the three HTTP date forms into six numbers (year, month, day, hour, minute, second),
 * turns those numbers into a clamped Beijing-time NetTime, and prints epoch milliseconds as ISO
 * 8601 at +08:00. A failed parse leaves six zeros, which china_time still clamps to 0100-01-01
 * 08:00:00.
 */
#include "desk/core/http_date.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace desk {

namespace {

// Exact, case-sensitive match, so "nov" or "November" gives 0, which parse_http_date treats as a
// failed parse.
int monthNumber(const char* name)
{
    static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(name, names[i]) == 0)
            return i + 1;
    return 0;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes days; February has 29 days only when leap says so.
int daysIn(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Only checks that the name is a real weekday in the chosen form; it is not compared with the
// weekday of the parsed date.
bool dayName(const std::string& s, bool longForm)
{
    static const char* shortNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* longNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    for (int i = 0; i < 7; ++i)
        if (s == (longForm ? longNames[i] : shortNames[i]))
            return true;
    return false;
}

}  // namespace

bool parse_http_date(std::string_view text, int fields[6])
{
    std::fill(fields, fields + 6, 0);
    std::string s(text);
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    // Trimmed so that the %n test below, which demands the whole string be consumed, is not failed
    // by surrounding blanks or a line ending.
    const auto e = s.find_last_not_of(" \t\r\n");
    s = s.substr(b, e - b + 1);

    char wday[16] = {}, mon[8] = {}, zone[8] = {};
    // used gets %n's count of consumed characters, so equality with s.size() rejects trailing
    // text; each later form resets it so an earlier attempt's count cannot carry over.
    int d = 0, y = 0, hh = 0, mm = 0, ss = 0, used = 0;
    // Sun, 06 Nov 1994 08:49:37 GMT
    if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", wday, &d, mon, &y, &hh, &mm, &ss,
                    zone, &used) == 8 &&
        used == static_cast<int>(s.size()) && dayName(wday, false) && std::strcmp(zone, "GMT") == 0) {
    }
    // Sunday, 06-Nov-94 08:49:37 GMT
    else if (used = 0; std::sscanf(s.c_str(), "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", wday, &d, mon, &y,
                                   &hh, &mm, &ss, zone, &used) == 8 &&
                       used == static_cast<int>(s.size()) && dayName(wday, true) && std::strcmp(zone, "GMT") == 0) {
        // Two-digit years: "94" gives 1994 and "05" gives 2005; 70 is the first year placed in the
        // 1900s.
        y += y < 70 ? 2000 : 1900;
    }
    // Sun Nov  6 08:49:37 1994
    else if (used = 0; std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wday, mon, &d, &hh, &mm,
                                   &ss, &y, &used) == 7 &&
                       used == static_cast<int>(s.size()) && dayName(wday, false)) {
    } else {
        return false;
    }
    const int m = monthNumber(mon);
    if (m == 0)
        return false;
    fields[0] = y;
    fields[1] = m;
    fields[2] = d;
    fields[3] = hh;
    fields[4] = mm;
    fields[5] = ss;
    return true;
}

NetTime china_time(const int f[6])
{
    NetTime t;
    t.year = std::clamp(f[0], 100, 9999);
    t.month = std::clamp(f[1], 1, 12);
    t.day = std::clamp(f[2], 1, 31);
    // Clamped against the month's real length, so February 30, 2023 becomes the 28th.
    t.day = std::min(t.day, daysIn(t.year, t.month));
    t.hour = std::clamp(f[3], 0, 23);
    t.minute = std::clamp(f[4], 0, 59);
    t.second = std::clamp(f[5], 0, 59);

    // At most one day can roll over: 1994-12-31 20:00 gives hour 28, so hour 4, day 32 becomes 1,
    // month 13 becomes 1 and the year 1995.
    t.hour += 8;
    if (t.hour >= 24) {
        t.hour -= 24;
        if (++t.day > daysIn(t.year, t.month)) {
            t.day = 1;
            if (++t.month > 12) {
                t.month = 1;
                ++t.year;  // past 9999: no calendar date (the log line goes unstamped)
            }
        }
    }
    return t;
}

std::string iso_china_time(std::int64_t ms)
{
    if (ms <= 0)
        return {};
    const std::int64_t seconds = ms / 1000 + 8 * 3600;
    std::int64_t days = seconds / 86400;
    const std::int64_t inDay = seconds % 86400;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld+08:00",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                  static_cast<long long>(inDay % 60));
    return buffer;
}

}  // namespace desk
