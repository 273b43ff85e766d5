// Text helpers: charset conversion, Base64, textBetween, replaceMany.
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace support;

namespace {

// GBK bytes of a few characters used below.
const std::string kZhong = "\xD6\xD0";  // 中
const std::string kWen = "\xCE\xC4";    // 文

}  // namespace

TEST(ConvertCharset, DefaultsConvertUtf8ToGbk)
{
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Chinese text, two bytes per character", "中文", kZhong + kWen},
        {"byte-order mark dropped", "\xEF\xBB\xBF中文", kZhong + kWen},
        {"ASCII unchanged", "goods_id=123", "goods_id=123"},
        {"emoji outside GBK",
         "a\xF0\x9F\x98\x80"
         "b",
         "a?b"},
        {"euro sign (code page 936 byte 0x80)", "\xE2\x82\xAC", "\x80"},
        {"full-width space", "\xE3\x80\x80", "\xA1\xA1"},
        {"empty", "", ""},
        {"only a byte-order mark", "\xEF\xBB\xBF", ""},
        {"invalid bytes do not stop the rest",
         "\xFF"
         "a\xC3",
         "?a?"},
        {"truncated sequence in the middle",
         "\xE4\xB8"
         "x中",
         std::string("??x") + kZhong},
        {"encoded surrogate is invalid", "\xED\xA0\x80", "???"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertCharset(c.input), c.expected) << c.what;
}

// Charset names match regardless of letter case. Writing UTF-8 adds a byte-order mark, and the
// fourth argument drops that many bytes from the front of the output. So 3 drops the mark, 2 drops
// the two GBK bytes of the first character, and 10 is longer than the output and leaves nothing.
// An unknown charset gives empty text.
TEST(ConvertCharset, NamedSetsBomAndSkip)
{
    const std::string gbk = kZhong + kWen;
    // Writing UTF-8 puts a byte-order mark in front; the skip count drops it.
    EXPECT_EQ(convertCharset(gbk, "GBK", "UTF-8"), "\xEF\xBB\xBF中文");
    EXPECT_EQ(convertCharset(gbk, "gbk", "utf-8", 3), "中文");
    EXPECT_EQ(convertCharset("中文", "UTF-8", "GBK", 2), kWen);
    EXPECT_EQ(convertCharset("中文", {}, {}, 10), "");
    EXPECT_EQ(convertCharset(gbk, "GB2312", "UTF-8", 3), "中文");
    // A GBK lead byte without its trail byte.
    EXPECT_EQ(convertCharset("a\x81", "GBK", "UTF-8", 3), "a?");
    EXPECT_EQ(convertCharset("", "GBK", "UTF-8"), "");
    EXPECT_EQ(convertCharset("abc", "no-such-charset", "GBK"), "");
    // A character the target lacks is replaced whole, also between two
    // non-UTF-8 sets.
    EXPECT_EQ(convertCharset(gbk + "ab", "GBK", "ASCII"), "??ab");
    // The unicode name reads the four bytes as two little-endian 16-bit units, giving ab.
    EXPECT_EQ(convertCharset(std::string("a\0b\0", 4), "unicode", "GBK"), "ab");
    // UTF-16 output with the unmappable-character mark in its own encoding.
    EXPECT_EQ(convertCharset("a", "UTF-8", "UTF-16LE"), std::string("a\0", 2));
}

// text GBK holds survives a round trip through toGbk and toUtf8. toUtf8 adds no byte-order mark,
// toGbk drops one, and characters or bytes the other side lacks become ?.
TEST(ConvertCharset, ShorthandsRoundTrip)
{
    const std::string utf8 = "拼多多 goods ￥12.5 “引号”";
    EXPECT_EQ(toUtf8(toGbk(utf8)), utf8);
    EXPECT_EQ(toUtf8(kZhong), "中");  // no byte-order mark
    EXPECT_EQ(toGbk("\xEF\xBB\xBF中"), kZhong);
    EXPECT_EQ(toGbk("x\xF0\x9F\x98\x80"), "x?");
    EXPECT_EQ(toUtf8("\xFF\xFF"), "??");
}

// Every 3 input bytes give 4 characters, and = pads a short last group. 100 bytes give 34 groups,
// so 136 characters, with no line break inserted.
TEST(Base64, Rfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
        {"user:pa ss", "dXNlcjpwYSBzcw=="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64Encode(in), out) << in;
    EXPECT_EQ(base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

// + becomes a space only when the flag is true, while %2B always decodes to a plus. A percent sign
// not followed by two hex digits is copied as it is. Decoding what percentEncode wrote gives back
// every byte.
TEST(PercentCoding, DecodesWhatEncodeWritesAndLeavesStrayPercentSigns)
{
    struct Case {
        std::string in;
        bool plusIsSpace;
        std::string out;
    };
    const std::vector<Case> cases{
        {"%E6%89%8B%E6%9C%BA+%E5%A3%B3", true, "手机 壳"},
        {"a+b%2Bc", false, "a+b+c"},
        {"%d6%d0", false, "\xD6\xD0"},  // any byte, GBK too; lower-case hex digits
        {"100%", false, "100%"},        // a percent sign at the end
        {"%4", false, "%4"},            // one digit short
        {"%zz%41", false, "%zzA"},      // not hex, then hex
        {"", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::percentDecode(c.in, c.plusIsSpace), c.out) << c.in;
    const std::string bytes = "p@ss:w/rd 密%";
    EXPECT_EQ(support::percentDecode(support::percentEncode(bytes)), bytes);
}

// Start positions count from 1. The result is the text after the first left marker found at or
// after start, up to the next right marker after it, and a missing marker gives empty text. The
// marker text #引号 matches a double quote in either encoding. Traced on [1][2]: start 2 and start 4
// both find the second [ at position 4, so both give 2.
TEST(TextBetween, Cases)
{
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nDate: Sat, 12 Dec 2026 10:00:00 GMT\r\nServer: x";
    const std::string quoteUtf8 = "#引号";
    const std::string quoteGbk = toGbk("#引号");
    const std::string json = "{\"offerId\":123,\"memberId\":\"b2b-1\"}";
    const std::string trail = "\x81\x40";  // GBK character whose trail byte is '@'

    struct Case {
        const char* what;
        std::string text, left, right;
        std::size_t start;
        bool ignoreCase;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Date line with its leading space", header, "Date:", "\r\n", 1, false, " Sat, 12 Dec 2026 10:00:00 GMT"},
        {"no line end after the marker", "Server: x\r\nDate: Sat", "Date:", "\r\n", 1, false, ""},
        {"left marker missing", header, "Expires:", "\r\n", 1, false, ""},
        {"letter case matters by default", header, "date:", "\r\n", 1, false, ""},
        {"ignore-case flag", header, "DATE:", "\r\n", 1, true, " Sat, 12 Dec 2026 10:00:00 GMT"},
        {"quote placeholder as UTF-8", json, quoteUtf8 + "offerId" + quoteUtf8 + ":", ",", 1, false, "123"},
        {"quote placeholder as GBK", json, quoteGbk + "memberId" + quoteGbk + ":" + quoteGbk, quoteGbk, 1, false,
         "b2b-1"},
        {"right marker searched after the left one", "a=1;b=2;", "=", ";", 1, false, "1"},
        {"start position is 1-based", "[1][2]", "[", "]", 2, false, "2"},
        {"start on the left marker itself", "[1][2]", "[", "]", 4, false, "2"},
        {"start past the end", "[1]", "[", "]", 9, false, ""},
        {"empty text between markers", "ab", "a", "b", 1, false, ""},
        {"JSONP wrapper", "cb({\"data\":{\"x\":1}})", "({", "})", 1, false, "\"data\":{\"x\":1}"},
        {"marker never matches a trail byte", trail + "x@y@", "@", "@", 1, false, "y"},
        {"Chinese markers", toGbk("价格:12元"), toGbk("价格:"), toGbk("元"), 1, false, "12"},
    };
    // In the trail case, the 0x40 inside the GBK character is not taken as a marker, so the first
    // @ is the one after x and the result is y.
    for (const auto& c : cases)
        EXPECT_EQ(textBetween(c.text, c.left, c.right, c.start, c.ignoreCase), c.expected) << c.what;
}

// Matching ignores letter case by default, so the upper-case tag is removed too. A fifth argument
// of true makes letter case count, and then nothing matches.
TEST(ReplaceMany, Cases)
{
    const std::string title = toGbk("买<font color=red>手机</font>壳");
    const std::string titleCaps = toGbk("买<FONT COLOR=RED>手机</FONT>壳");
    const std::string clean = toGbk("买手机壳");
    using P = std::pair<std::string_view, std::string_view>;

    EXPECT_EQ(replaceMany(title, {P{"<font color=red>", ""}, P{"</font>", ""}}), clean);
    EXPECT_EQ(replaceMany(titleCaps, {P{"<font color=red>", ""}, P{"</font>", ""}}), clean);
    EXPECT_EQ(replaceMany(titleCaps, {P{"<font color=red>", ""}, P{"</font>", ""}}, 1, -1, true), titleCaps);
    // Pairs apply in order, each to the result of the one before.
    EXPECT_EQ(replaceMany("ab", {P{"a", "b"}, P{"b", "c"}}), "cc");
    // Empty find text changes nothing; a replacement is not searched again.
    EXPECT_EQ(replaceMany("abc", {P{"", "x"}}), "abc");
    EXPECT_EQ(replaceMany("aa", {P{"a", "aa"}}), "aaaa");
    // Count and start position.
    EXPECT_EQ(replaceMany("aaaa", {P{"a", "b"}}, 1, 2), "bbaa");
    EXPECT_EQ(replaceMany("aaaa", {P{"a", "b"}}, 3), "aabb");
    EXPECT_EQ(replaceMany("aaaa", {P{"a", "b"}}, 1, 0), "aaaa");
    EXPECT_EQ(replaceMany("aaaa", {P{"a", "b"}}, 9), "aaaa");
    EXPECT_EQ(replaceMany("https://x/https", {P{"https", "http"}}), "http://x/http");
    EXPECT_EQ(replaceMany("", {P{"a", "b"}}), "");
    // Five pairs, as the callers pass at most.
    EXPECT_EQ(replaceMany("abcde", {P{"a", "1"}, P{"b", "2"}, P{"c", "3"}, P{"d", "4"}, P{"e", "5"}}), "12345");
}

// Matches are tried only at character boundaries, with a GBK lead byte and its trail forming one
// character. In straddle, the bytes A1 A1 span the end of one character and the start of the next,
// so the full-width space is not found. In the next check it is a whole character and is removed.
TEST(ReplaceMany, StepsOverDoubleByteCharacters)
{
    using P = std::pair<std::string_view, std::string_view>;
    const std::string fullSpace = "\xA1\xA1";
    // 啊 (B0 A1) followed by “ (A1 B0): the bytes A1 A1 straddle the boundary.
    const std::string straddle = "\xB0\xA1\xA1\xB0";
    EXPECT_EQ(replaceMany(straddle, {P{fullSpace, ""}}), straddle);
    EXPECT_EQ(replaceMany(toGbk("中　文 x"), {P{" ", ""}, P{fullSpace, ""}}), toGbk("中文x"));
    // A trail byte in the ASCII range is not a character of its own, also not
    // when letter case is ignored.
    EXPECT_EQ(replaceMany("\x81\x40@", {P{"@", "#"}}), "\x81\x40#");
    EXPECT_EQ(replaceMany("\x81\x41", {P{"a", "b"}}), "\x81\x41");
    EXPECT_EQ(replaceMany("\x81\x41", {P{"A", "b"}}, 1, -1, true), "\x81\x41");
    // 文 starts on a character boundary right after 中, so it matches.
    EXPECT_EQ(replaceMany(kZhong + kWen, {P{kWen, "x"}}), kZhong + "x");
    // A lone lead byte at the end is kept as it is.
    EXPECT_EQ(replaceMany("a\x81", {P{"a", "b"}}), "b\x81");
    // The run-time list form.
    std::vector<P> pairs = {P{"_", " "}};
    EXPECT_EQ(replaceMany("a_b", pairs), "a b");
}

// Each ill-formed part becomes U+FFFD. A cut sequence with a valid start counts as one part, so F0
// 9F 98 gives one. Bytes that cannot start a valid sequence, overlong forms, surrogate halves and
// values above U+10FFFF give one per byte. isValidUtf8 holds exactly when repair leaves the input
// unchanged, and the repaired text passes it.
TEST(RepairUtf8, IllFormedSequencesBecomeReplacementCharacters)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"well-formed", "表情😀𠮷 a,\"b\"\r\n", "表情😀𠮷 a,\"b\"\r\n"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"invalid lead",
         "a\xFF\xFE"
         "b",
         "a" + r + r + "b"},
        {"cut at the end", "a\xE6\x89", "a" + r},
        {"cut emoji in the middle",
         "a\xF0\x9F\x98"
         "b",
         "a" + r + "b"},
        {"overlong", "\xC0\xAF", r + r},
        {"surrogate half", "\xED\xA0\xBD", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"GBK bytes", "\xB1\xED\xC7\xE9", r + r + r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::repairUtf8(c.in), c.out) << c.name;
        EXPECT_EQ(support::isValidUtf8(c.in), c.in == c.out) << c.name;
        EXPECT_TRUE(support::isValidUtf8(support::repairUtf8(c.in))) << c.name;
    }
}
