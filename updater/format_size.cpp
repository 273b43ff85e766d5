/*
 * Turns a byte count into text in B, KB, MB or GB, each unit 1024 times the one below.
 */
#include "updater/format_size.h"

namespace updater {

std::string format_size(std::int64_t bytes)
{
    // Negative counts print as their magnitude after a minus; INT64_MIN's magnitude, one past
    // INT64_MAX, is clamped to INT64_MAX.
    if (bytes < 0) {
        // Only a transfer that never announced a size could get here.
        const auto magnitude =
            bytes == INT64_MIN ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(-bytes);
        return "-" + format_size(static_cast<std::int64_t>(magnitude > INT64_MAX ? INT64_MAX : magnitude));
    }
    const auto x = static_cast<std::uint64_t>(bytes);
    std::uint64_t divisor = 1;
    const char* unit = "B";
    if (x >= 1073741824ULL) {
        divisor = 1073741824ULL;
        unit = "GB";
    } else if (x >= 1048576ULL) {
        divisor = 1048576ULL;
        unit = "MB";
    } else if (x >= 1024ULL) {
        divisor = 1024ULL;
        unit = "KB";
    }
    // Hundredths, rounded half up in exact integer arithmetic.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(x) * 200 + divisor;
    // (x*200 + d) / (2d) is floor(x*100/d + 1/2): 1536 bytes gives 308224 / 2048 = 150, printed
    // "1.5 KB"; 128 bits keep x*200 from overflowing.
    const auto hundredths = static_cast<std::uint64_t>(scaled / (static_cast<unsigned __int128>(divisor) * 2));
    std::string text = std::to_string(hundredths / 100);
    const auto fraction = hundredths % 100;
    // Trailing zeros go: a fraction of 50 prints ".5", one of 0 prints nothing.
    if (fraction != 0) {
        text += '.';
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0)
            text += static_cast<char>('0' + fraction % 10);
    }
    return text + " " + unit;
}

}  // namespace updater
