#pragma once
// Conversions the support library uses internally: GBK <-> UTF-8 with a
// per-thread converter and a pass-through for pure ASCII. Invalid input and
// characters the target cannot hold become "?".
#include <cstdint>
#include <string>
#include <string_view>

namespace support::detail {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);
bool allAscii(std::string_view s);

// True when GBK holds the code point and reads it back as the same one
// (ASCII included; nothing above U+FFFF).
bool gbkHolds(std::uint32_t codePoint);

}  // namespace support::detail
