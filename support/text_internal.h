#pragma once
// Conversions the support library uses internally: GBK <-> UTF-8 with a
// per-thread converter and a pass-through for pure ASCII. Invalid input and
// characters the target cannot hold become "?".
#include <string>
#include <string_view>

namespace support::detail {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);
bool allAscii(std::string_view s);

}  // namespace support::detail
