#pragma once
// HTTP dates (RFC 7231: IMF-fixdate, RFC 850 and asctime forms) and the
// clamped China Standard Time the activity log stamps lines with.
#include <cstdint>
#include <string>
#include <string_view>

namespace desk {

// A moment in China Standard Time, as the activity log stamps it.
struct NetTime {
    int year = 100, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Fills year, month, day, hour, minute, second; all six 0 when the text is
// not an HTTP date. Leading and trailing blanks are ignored.
bool parse_http_date(std::string_view text, int fields[6]);

// Clamps the six numbers to a valid date-time (year 100..9999, day to the
// month's length) and adds 8 hours.
NetTime china_time(const int fields[6]);

// A moment (ms since the epoch) in ISO 8601, China Standard Time:
// "2026-12-13T09:30:00+08:00". Empty for 0 or less (no moment).
std::string iso_china_time(std::int64_t ms);

}  // namespace desk
