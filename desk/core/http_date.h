#pragma once
// HTTP dates (RFC 7231: IMF-fixdate, RFC 850 and asctime forms) and the
// clamped China Standard Time the activity log stamps lines with.
#include <string_view>

#include "desk/core/activity_log.h"

namespace desk {

// Fills year, month, day, hour, minute, second; all six 0 when the text is
// not an HTTP date. Leading and trailing blanks are ignored.
bool parse_http_date(std::string_view text, int fields[6]);

// Clamps the six numbers to a valid date-time (year 100..9999, day to the
// month's length) and adds 8 hours.
NetTime china_time(const int fields[6]);

}  // namespace desk
