#pragma once
// The desk's decision on the release server's versions.
#include <string>
#include <string_view>

namespace release {

// The version this desk was built as.
inline constexpr std::string_view builtin_version = "23.8.12";

enum class VersionVerdict {
    up_to_date,  // "Version" equals the built-in version as text
    compulsory,  // the built-in version is below "Version_min"
    prompt,      // a different version that may still run: ask the user
};

// The decimal number at the start of the text, up to the first character
// that cannot continue it: "23.8.12" reads 23.8, "" or "abc" reads 0.
double leading_number(std::string_view text);

VersionVerdict version_verdict(std::string_view builtin, std::string_view version, std::string_view version_min);

// Title suffixes, as GBK.
std::string up_to_date_suffix();                        // " V"
std::string declined_suffix(std::string_view builtin);  // " V23.8.12      版本过于老旧，..."

}  // namespace release
