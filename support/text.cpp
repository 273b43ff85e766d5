// Text helpers: charset conversion over glibc iconv, Base64, marker cutting
// and multi-pair replacement on GBK text.
//
// glibc's "GBK" converter is the Windows code page 936 table (it maps 0x80 to
// the euro sign, as CP936 does); "CP936" and "WINDOWS-936" are aliases of it.
// Unlike Windows it leaves the user-defined areas (which Windows maps to
// private-use code points) unmapped, so those bytes read as "?".
#include "support/text.h"
#include "support/text_internal.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace support {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The quote placeholder in its two spellings: UTF-8 (from source literals)
// and GBK (from text that already went through the core).
constexpr std::string_view kQuoteUtf8 = "#\xE5\xBC\x95\xE5\x8F\xB7";
constexpr std::string_view kQuoteGbk = "#\xD2\xFD\xBA\xC5";

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Maps the Windows MIME names the programs may pass to glibc's names.
std::string iconvName(std::string_view name, std::string_view fallback)
{
    if (name.empty())
        name = fallback;
    std::string up = upperAscii(name);
    if (up == "UTF-8" || up == "UTF8")
        return "UTF-8";
    if (up == "GBK" || up == "GB2312" || up == "CP936" || up == "WINDOWS-936" || up == "X-GBK")
        return "GBK";
    if (up == "UNICODE" || up == "UTF-16" || up == "UTF-16LE")
        return "UTF-16LE";
    if (up == "UNICODEFFFE" || up == "UTF-16BE")
        return "UTF-16BE";
    if (up == "ASCII" || up == "US-ASCII")
        return "ASCII";
    return up;
}

bool isAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Length of the well-formed UTF-8 sequence at the front of `s`, 0 when it is
// not one.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t n)
{
    if (n == 0)
        return 0;
    unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0) {
        len = 3;
        lo = 0xA0;
    } else if (c == 0xED) {
        len = 3;
        hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF)
        len = 3;
    else if (c == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (c == 0xF4) {
        len = 4;
        hi = 0x8F;
    } else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    else
        return 0;
    if (n < len)
        return 0;
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return len;
}

// Runs one conversion to the end. An input sequence the converter refuses
// (invalid in the source, or not representable in the target) becomes
// `replacement`; when the source is UTF-8 a whole well-formed character is
// replaced at once, otherwise one byte.
void runIconv(iconv_t cd, std::string_view in, bool sourceIsUtf8, std::string_view replacement, std::string& out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    const std::size_t start = out.size();
    out.resize(start + in.size() * 2 + 16);
    std::size_t outPos = start;
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = out.data() + outPos;
        std::size_t outLeft = out.size() - outPos;
        std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        outPos = static_cast<std::size_t>(outPtr - out.data());
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (err == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // EILSEQ or EINVAL (truncated sequence at the end): replace and go on.
        std::size_t skip = 1;
        if (sourceIsUtf8) {
            std::size_t len = utf8SequenceLength(reinterpret_cast<const unsigned char*>(inPtr), inLeft);
            if (len > 0)
                skip = len;
        }
        if (err != EILSEQ && err != EINVAL)
            break;
        if (out.size() - outPos < replacement.size())
            out.resize(out.size() * 2 + replacement.size());
        std::memcpy(out.data() + outPos, replacement.data(), replacement.size());
        outPos += replacement.size();
        inPtr += skip;
        inLeft -= skip;
    }
    // Flush any pending shift sequence.
    for (;;) {
        char* outPtr = out.data() + outPos;
        std::size_t outLeft = out.size() - outPos;
        std::size_t rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        outPos = static_cast<std::size_t>(outPtr - out.data());
        if (rc == static_cast<std::size_t>(-1) && errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        break;
    }
    out.resize(outPos);
}

// "?" as the target charset writes it (one byte for ASCII-based sets).
std::string questionMarkIn(const std::string& target)
{
    iconv_t cd = iconv_open(target.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "?";
    std::string out;
    runIconv(cd, "?", true, {}, out);
    iconv_close(cd);
    return out.empty() ? std::string("?") : out;
}

// Converters the shorthands keep per thread; iconv_open is not free and the
// JSON reader converts many small strings.
struct CachedConverters {
    iconv_t toGbk = reinterpret_cast<iconv_t>(-1);
    iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);
    CachedConverters()
    {
        toGbk = iconv_open("GBK", "UTF-8");
        toUtf8 = iconv_open("UTF-8", "GBK");
    }
    ~CachedConverters()
    {
        if (toGbk != reinterpret_cast<iconv_t>(-1))
            iconv_close(toGbk);
        if (toUtf8 != reinterpret_cast<iconv_t>(-1))
            iconv_close(toUtf8);
    }
};

CachedConverters& cached()
{
    thread_local CachedConverters c;
    return c;
}

// Byte length of the GBK character at `i`: 2 for a lead byte followed by a
// valid trail byte, else 1.
inline std::size_t gbkCharLength(std::string_view s, std::size_t i)
{
    auto lead = static_cast<unsigned char>(s[i]);
    if (lead >= 0x81 && lead <= 0xFE && i + 1 < s.size()) {
        auto trail = static_cast<unsigned char>(s[i + 1]);
        if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
            return 2;
    }
    return 1;
}

// Does `needle` match `text` at `pos` (a character boundary), comparing whole
// GBK characters? Case folding touches single-byte ASCII letters only, never
// the trail byte of a double-byte character.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view needle, bool ignoreCase)
{
    if (text.size() - pos < needle.size())
        return false;
    std::size_t i = 0, j = pos;
    while (i < needle.size()) {
        std::size_t nl = gbkCharLength(needle, i);
        if (j >= text.size())
            return false;
        std::size_t tl = gbkCharLength(text, j);
        if (nl != tl)
            return false;
        if (nl == 2) {
            if (needle[i] != text[j] || needle[i + 1] != text[j + 1])
                return false;
        } else if (ignoreCase) {
            if (asciiLower(needle[i]) != asciiLower(text[j]))
                return false;
        } else if (needle[i] != text[j]) {
            return false;
        }
        i += nl;
        j += tl;
    }
    return true;
}

// First match of `needle` at a character boundary at or after `from`;
// npos when none. Boundaries are counted from `from` itself.
std::size_t findGbk(std::string_view text, std::string_view needle, std::size_t from, bool ignoreCase)
{
    if (needle.empty())
        return from <= text.size() ? from : std::string_view::npos;
    std::size_t pos = from;
    while (pos < text.size()) {
        if (text.size() - pos < needle.size())
            break;
        if (matchesAt(text, pos, needle, ignoreCase))
            return pos;
        pos += gbkCharLength(text, pos);
    }
    return std::string_view::npos;
}

std::string replaceQuotePlaceholder(std::string_view marker)
{
    std::string out;
    out.reserve(marker.size());
    std::size_t i = 0;
    while (i < marker.size()) {
        std::string_view rest = marker.substr(i);
        if (rest.starts_with(kQuoteUtf8)) {
            out += '"';
            i += kQuoteUtf8.size();
        } else if (rest.starts_with(kQuoteGbk)) {
            out += '"';
            i += kQuoteGbk.size();
        } else {
            out += marker[i++];
        }
    }
    return out;
}

}  // namespace

namespace detail {

std::string utf8ToGbk(std::string_view utf8)
{
    if (isAscii(utf8))
        return std::string(utf8);
    iconv_t cd = cached().toGbk;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(utf8.size(), '?');
    std::string out;
    runIconv(cd, utf8, true, "?", out);
    return out;
}

std::string gbkToUtf8(std::string_view gbk)
{
    if (isAscii(gbk))
        return std::string(gbk);
    iconv_t cd = cached().toUtf8;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(gbk.size(), '?');
    std::string out;
    runIconv(cd, gbk, false, "?", out);
    return out;
}

bool allAscii(std::string_view s) { return isAscii(s); }

namespace {

// One bit per BMP code point: GBK holds it and gives the same one back.
// Built once, by converting every character there and back.
std::vector<bool> makeGbkTable()
{
    std::vector<bool> table(0x10000, false);
    for (std::uint32_t cp = 0; cp < 0x80; ++cp)
        table[cp] = true;
    iconv_t there = iconv_open("GBK", "UTF-32LE");
    iconv_t back = iconv_open("UTF-32LE", "GBK");
    if (there != reinterpret_cast<iconv_t>(-1) && back != reinterpret_cast<iconv_t>(-1)) {
        for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF), 0, 0};
            char mid[8];
            char* inPtr = in;
            std::size_t inLeft = 4;
            char* midPtr = mid;
            std::size_t midLeft = sizeof mid;
            iconv(there, nullptr, nullptr, nullptr, nullptr);
            if (iconv(there, &inPtr, &inLeft, &midPtr, &midLeft) == static_cast<std::size_t>(-1))
                continue;
            char out[8];
            char* midIn = mid;
            std::size_t midBytes = sizeof mid - midLeft;
            char* outPtr = out;
            std::size_t outLeft = sizeof out;
            iconv(back, nullptr, nullptr, nullptr, nullptr);
            if (iconv(back, &midIn, &midBytes, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
                continue;
            if (sizeof out - outLeft != 4)
                continue;
            const std::uint32_t again = static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
                                        (static_cast<std::uint32_t>(static_cast<unsigned char>(out[2])) << 16);
            table[cp] = again == cp;
        }
    }
    if (there != reinterpret_cast<iconv_t>(-1))
        iconv_close(there);
    if (back != reinterpret_cast<iconv_t>(-1))
        iconv_close(back);
    return table;
}

}  // namespace

bool gbkHolds(std::uint32_t codePoint)
{
    static const std::vector<bool> table = makeGbkTable();
    return codePoint < table.size() && table[codePoint];
}

}  // namespace detail

std::string convertCharset(std::string_view bytes, std::string_view from, std::string_view to, std::size_t skip)
{
    if (bytes.empty())
        return {};
    const std::string source = iconvName(from, "UTF-8");
    const std::string target = iconvName(to, "GBK");
    const bool sourceUtf8 = source == "UTF-8";
    if (sourceUtf8 && bytes.starts_with(kUtf8Bom))
        bytes.remove_prefix(kUtf8Bom.size());

    std::string out;
    if (target == "UTF-8")
        out.assign(kUtf8Bom);
    if (!bytes.empty()) {
        // Fresh converters per call; an unknown charset name gives empty
        // bytes. Between two non-UTF-8 sets the text passes through UTF-8, so
        // a character the target lacks is replaced whole, not byte by byte.
        std::string_view input = bytes;
        std::string viaUtf8;
        bool inputUtf8 = sourceUtf8;
        if (!sourceUtf8 && target != "UTF-8") {
            iconv_t first = iconv_open("UTF-8", source.c_str());
            if (first == reinterpret_cast<iconv_t>(-1))
                return {};
            runIconv(first, bytes, false, "?", viaUtf8);
            iconv_close(first);
            input = viaUtf8;
            inputUtf8 = true;
        }
        iconv_t cd = iconv_open(target.c_str(), inputUtf8 ? "UTF-8" : source.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            return {};
        runIconv(cd, input, inputUtf8, target == "UTF-8" ? std::string("?") : questionMarkIn(target), out);
        iconv_close(cd);
    }
    if (skip >= out.size())
        return {};
    if (skip > 0)
        out.erase(0, skip);
    return out;
}

std::string toGbk(std::string_view utf8)
{
    if (utf8.starts_with(kUtf8Bom))
        utf8.remove_prefix(kUtf8Bom.size());
    return detail::utf8ToGbk(utf8);
}

std::string toUtf8(std::string_view gbk) { return detail::gbkToUtf8(gbk); }

bool isValidUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8SequenceLength(s + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string repairUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + 8);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = utf8SequenceLength(s + i, n - i);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        // The longest start of a sequence that could still have been valid
        // counts as one bad character; otherwise the byte alone does.
        std::size_t bad = 1;
        for (std::size_t k = std::min<std::size_t>(3, n - i); k >= 2; --k) {
            unsigned char probe[4] = {s[i], 0x80, 0x80, 0x80};
            for (std::size_t j = 1; j < k; ++j)
                probe[j] = s[i + j];
            const std::size_t want = utf8SequenceLength(probe, 4);
            if (want > k) {
                bad = k;
                break;
            }
        }
        out.append(kReplacement);
        i += bad;
    }
    return out;
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string textBetween(std::string_view text, std::string_view left, std::string_view right, std::size_t start,
                        bool ignoreCase)
{
    const std::string l = replaceQuotePlaceholder(left);
    const std::string r = replaceQuotePlaceholder(right);
    if (start < 1)
        start = 1;
    if (start - 1 > text.size())
        return {};
    std::size_t lpos = findGbk(text, l, start - 1, ignoreCase);
    if (lpos == std::string_view::npos)
        return {};
    const std::size_t from = lpos + l.size();
    std::size_t rpos = findGbk(text, r, from, ignoreCase);
    if (rpos == std::string_view::npos)
        return {};
    return std::string(text.substr(from, rpos - from));
}

std::string replaceMany(std::string_view text, std::span<const std::pair<std::string_view, std::string_view>> pairs,
                        std::size_t start, long count, bool caseSensitive)
{
    std::string current(text);
    if (start < 1)
        start = 1;
    for (const auto& [find, replacement] : pairs) {
        if (find.empty() || start - 1 >= current.size())
            continue;
        std::string next;
        next.reserve(current.size());
        next.append(current, 0, start - 1);
        std::size_t pos = start - 1;
        long done = 0;
        while (pos < current.size()) {
            if ((count < 0 || done < count) && matchesAt(current, pos, find, !caseSensitive)) {
                next.append(replacement);
                pos += find.size();
                ++done;
                continue;
            }
            std::size_t len = gbkCharLength(current, pos);
            next.append(current, pos, len);
            pos += len;
        }
        current.swap(next);
    }
    return current;
}

std::string replaceMany(std::string_view text,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> pairs, std::size_t start,
                        long count, bool caseSensitive)
{
    return replaceMany(text,
                       std::span<const std::pair<std::string_view, std::string_view>>(pairs.begin(), pairs.size()),
                       start, count, caseSensitive);
}

std::string percentEncode(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plusIsSpace && text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace support
