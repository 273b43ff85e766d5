#pragma once
// Text helpers shared by both programs. Text inside the programs is GBK
// (code page 936); the web speaks UTF-8, converted once where it enters.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace support {

// Re-encodes bytes between character sets (empty names: UTF-8 to GBK).
// A leading UTF-8 byte-order mark of the source is dropped, characters the
// target cannot hold become "?", and `skip` leading result bytes are dropped.
std::string convertCharset(std::string_view bytes, std::string_view from = {}, std::string_view to = {},
                           std::size_t skip = 0);

// Shorthands for the two directions the programs use. Unlike convertCharset
// to UTF-8, toUtf8 writes no byte-order mark.
std::string toGbk(std::string_view utf8);
std::string toUtf8(std::string_view gbk);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool isValidUtf8(std::string_view bytes);
// The bytes as well-formed UTF-8: each ill-formed sequence (its longest
// valid-looking start, or one stray byte) becomes U+FFFD, so text taken in
// from outside can be kept, compared and stored without losing the rest.
// Well-formed text comes back unchanged.
std::string repairUtf8(std::string_view bytes);

std::string base64Encode(std::string_view bytes);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~),
// so a value typed by the user can only fill its own place in an address.
std::string percentEncode(std::string_view bytes);
// The value of one hex digit (either case); -1 for any other character.
int hexDigitValue(char c);
// Turns each "%XY" back into its byte; a "%" not followed by two hex digits
// stays as it is. With `plusIsSpace` (form fields and query strings), "+"
// is a space.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

// The text between the first `left` (searched from the 1-based `start`) and
// the next `right`; empty when either is missing. "#引号" in a marker (as GBK
// or UTF-8) stands for a double quote.
std::string textBetween(std::string_view text, std::string_view left, std::string_view right, std::size_t start = 1,
                        bool ignoreCase = false);

// Applies the (find, replacement) pairs in order. Matching ignores ASCII
// letter case unless `caseSensitive`, and never starts inside a GBK
// double-byte character.
std::string replaceMany(std::string_view text,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> pairs,
                        std::size_t start = 1, long count = -1, bool caseSensitive = false);
// The same with the pairs from a list built at run time. A negative count
// means all; the count applies to each pair separately.
std::string replaceMany(std::string_view text, std::span<const std::pair<std::string_view, std::string_view>> pairs,
                        std::size_t start = 1, long count = -1, bool caseSensitive = false);

}  // namespace support
