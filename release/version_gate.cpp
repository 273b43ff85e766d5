/*
 * Decides from the server's version texts whether the desk is current, must update or may ask, and
 * builds the title suffixes for those outcomes.
 */
#include "release/version_gate.h"

#include "support/text.h"

#include <cstdlib>

namespace release {

double leading_number(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            ++j;
            digits = true;
        }
        i = j;
    }
    if (!digits)
        return 0.0;
    return std::strtod(std::string(text.substr(0, i)).c_str(), nullptr);
}

VersionVerdict version_verdict(std::string_view builtin, std::string_view version, std::string_view version_min)
{
    if (version == builtin)
        return VersionVerdict::up_to_date;
    // Text equality decides first; then only leading numbers compare, so builtin "23.8.12" against
    // a minimum "23.9" gives 23.8 - 23.9 = -0.1, compulsory, while a minimum "23.8.13" also reads
    // 23.8 and gives prompt.
    if (leading_number(builtin) - leading_number(version_min) < -0.0000001)
        return VersionVerdict::compulsory;
    return VersionVerdict::prompt;
}

std::string up_to_date_suffix() { return " V"; }

std::string declined_suffix(std::string_view builtin)
{
    return " V" + std::string(builtin) + "      " +
           support::toGbk("版本过于老旧，功能不全，请及时升级。最新版本应该为 V");
}

}  // namespace release
