// JsonDocument: a small JSON tree with its own parser, a JavaScript-style
// access-path reader and a compact writer. Strings are held as UTF-8; a GBK
// document converts once on the way in (parse, setText, path names) and once
// on the way out (getText, serialise, ...); a UTF-8 document only repairs
// ill-formed input.
#include "support/json.h"

#include "support/text.h"
#include "support/text_internal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace support {

namespace {

// Nesting limit for parsed and stored values: keeps recursion (parse, copy,
// write, destruction) far from the end of a worker thread's stack.
constexpr int kMaxDepth = 512;

// U+2400 SYMBOL FOR NULL stands for a stored backslash (see setText).
constexpr std::string_view kBackslashMark = "\xE2\x90\x80";

// Missing marks a value that is absent rather than null. It appears as the root after parsing
// empty text, or in a document made from a path that names nothing. It writes as nothing, and walk
// reports any step into it as unreadable.
enum class Kind : unsigned char { Missing, Null, Bool, Number, String, Array, Object };

struct Member;

// One node of the tree; only the fields of its kind carry meaning: boolean for Bool, number for
// Number, text for String (UTF-8), items for Array, members for Object.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    // Members keep document order; lookups take the first member of a name, and the parser, store
    // and mergeInto keep each name once.
    std::vector<Member> members;

    // A value of the given kind with every other field empty; used for the empty-object root, a
    // null result and a fresh array.
    static Value ofKind(Kind k);
};

struct Member {
    std::string name;
    Value value;
};

Value Value::ofKind(Kind k)
{
    Value v;
    v.kind = k;
    return v;
}

bool isContainer(const Value& v) { return v.kind == Kind::Array || v.kind == Kind::Object; }

// Nesting depth counted in containers: a scalar is 0, [] is 1, [[1]] and {"a":[1]} are 2. store,
// append and setItem add it to the path length to keep the whole tree within kMaxDepth.
int depthOf(const Value& v)
{
    int d = 0;
    for (const auto& item : v.items)
        d = std::max(d, depthOf(item));
    for (const auto& m : v.members)
        d = std::max(d, depthOf(m.value));
    return isContainer(v) ? d + 1 : 0;
}

// Linear scan that returns the first member of that name, or nullptr; the pointer is invalidated
// when the object's members vector grows.
Value* findMember(Value& obj, std::string_view name)
{
    for (auto& m : obj.members)
        if (m.name == name)
            return &m.value;
    return nullptr;
}

// Encodes one code point as 1 to 4 bytes, e.g. U+20AC takes the three-byte branch and gives E2 82
// AC; callers map surrogate halves to U+FFFD before they get here.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---------------------------------------------------------------- numbers

// ECMAScript Number::toString: shortest round-trip digits, plain notation
// for 1e-6 <= |v| < 1e21, exponent notation with a signed exponent outside.
void appendJsNumber(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    // Both +0 and -0 print as "0", as in JavaScript.
    if (v == 0) {
        out += '0';
        return;
    }
    if (v < 0) {
        out += '-';
        v = -v;
    }
    // to_chars in scientific format without a precision gives the shortest digits that read back
    // to the same double, e.g. 123.45 becomes "1.2345e+02".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t epos = s.find('e');
    // digits holds the significant digits without the point: "1.2345e+02" gives "12345" and
    // "1e+02" gives "1".
    std::string digits(1, s[0]);
    if (epos > 1)
        digits.append(s.substr(2, epos - 2));
    int exp10 = 0;
    std::string_view es = s.substr(epos + 1);
    if (!es.empty() && es[0] == '+')
        es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    const int k = static_cast<int>(digits.size());
    // k is the digit count and n the position of the decimal point after the first digit: 123.45
    // has k 5 and n 3.
    const int n = exp10 + 1;
    // Integer form, with the digits padded by n - k zeros: 100 has digits "1", k 1, n 3 and prints
    // "100".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += (n - 1 >= 0) ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
}

std::string jsNumber(double v)
{
    std::string s;
    appendJsNumber(s, v);
    return s;
}

// Reads a JSON number literal at [p, end); returns the end of the literal or
// nullptr when the text is not one.
const char* scanNumber(const char* p, const char* end, double& out)
{
    // The grammar is checked first: optional '-', then digits, an optional fraction and an
    // optional exponent. from_chars then converts exactly the text that was checked.
    const char* start = p;
    if (p < end && *p == '-')
        ++p;
    if (p >= end)
        return nullptr;
    const char* intStart = p;
    // A leading 0 is the whole integer part, so "012" scans only "0" and the caller meets the
    // stray "1" afterwards.
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
    } else {
        return nullptr;
    }
    const char* intEnd = p;
    const char* fracStart = nullptr;
    const char* fracEnd = nullptr;
    if (p < end && *p == '.') {
        ++p;
        fracStart = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        // A point needs at least one digit after it, so "1." is not a number.
        if (p == fracStart)
            return nullptr;
        fracEnd = p;
    }
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-'))
            neg = *p++ == '-';
        const char* expStart = p;
        while (p < end && *p >= '0' && *p <= '9') {
            // Digits past the cap are still consumed but no longer added, so a very long exponent
            // cannot overflow the long long.
            if (exponent < 100000000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (p == expStart)
            return nullptr;
        if (neg)
            exponent = -exponent;
    }
    // The conversion must end exactly at p; otherwise the literal is refused.
    auto res = std::from_chars(start, p, out);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity and underflow a zero, as in JavaScript.
        // The magnitude is the position of the first non-zero digit.
        long long magnitude = exponent;
        // Worked cases: "1e400" gives magnitude 400 + 1 = 401 and so +infinity; "0.001e-400" skips
        // two fraction zeros, so the magnitude is -400 - 2 = -402, and the result is 0.
        const char* q = intStart;
        while (q < intEnd && *q == '0')
            ++q;
        if (q < intEnd) {
            magnitude += intEnd - q;
        } else if (fracStart) {
            const char* f = fracStart;
            while (f < fracEnd && *f == '0')
                ++f;
            magnitude -= f - fracStart;
        }
        const bool negative = *start == '-';
        out = magnitude > 0 ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
    } else if (res.ec != std::errc() || res.ptr != p) {
        return nullptr;
    }
    return p;
}

// ----------------------------------------------------------------- parser

class Parser {
public:
    // The parser reads straight from the caller's buffer, which must outlive parseDocument; string
    // contents are copied into the tree.
    Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // One whole value text with optional surrounding white space.
    bool parseDocument(Value& out)
    {
        skipWs();
        if (!parseValue(out, 0))
            return false;
        // Only white space may follow the value, so "1 2" and "{} x" are refused.
        skipWs();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;

    void skipWs()
    {
        // Only the four JSON white-space characters are skipped; a byte order mark here is a
        // syntax error, and parseCallerValue strips it beforehand.
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // Compares the whole word and advances only on a match, so "tru" at the end of input fails
    // without reading past end_.
    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // depth counts the containers opened so far and rises only at '{' and '['. parseArray and
    // parseObject check it against kMaxDepth, which bounds the recursion.
    bool parseValue(Value& out, int depth)
    {
        if (p_ >= end_)
            return false;
        switch (*p_) {
        case '{': return parseObject(out, depth + 1);
        case '[': return parseArray(out, depth + 1);
        // kind is set before the content is read, so a failed parse can leave a partly filled
        // value; parseUtf8 discards it.
        case '"': out.kind = Kind::String; return parseString(out.text);
        case 't':
            out.kind = Kind::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = Kind::Bool;
            out.boolean = false;
            return literal("false");
        case 'n': out.kind = Kind::Null; return literal("null");
        // Any other first character is tried as a number, and scanNumber refuses text that is not
        // one.
        default: {
            out.kind = Kind::Number;
            const char* next = scanNumber(p_, end_, out.number);
            if (!next)
                return false;
            p_ = next;
            return true;
        }
        }
    }

    // Items are built in place at the back of items. A trailing comma, as in [1,], fails because
    // the parse after the comma meets ']' and scanNumber refuses it.
    bool parseArray(Value& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        out.kind = Kind::Array;
        ++p_;
        skipWs();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            out.items.emplace_back();
            if (!parseValue(out.items.back(), depth))
                return false;
            skipWs();
            if (p_ >= end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                skipWs();
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    // Same loop shape as parseArray; member names follow the same string rules as string values.
    bool parseObject(Value& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        out.kind = Kind::Object;
        ++p_;
        skipWs();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        // Large objects look repeated names up in a map; small ones scan.
        std::unordered_map<std::string, std::size_t> index;
        // name is reused for every member, so its buffer is allocated only once per object.
        std::string name;
        for (;;) {
            if (p_ >= end_ || *p_ != '"')
                return false;
            name.clear();
            if (!parseString(name))
                return false;
            skipWs();
            if (p_ >= end_ || *p_ != ':')
                return false;
            ++p_;
            skipWs();
            // A repeated name keeps its first position and takes the last value.
            std::size_t slot = out.members.size();
            // Up to 16 members are scanned. Past that, the map is filled once from the existing
            // members and then kept current by each emplace. Example: {"a":1,"a":2} holds one
            // member a with value 2.
            if (out.members.size() <= 16) {
                for (std::size_t i = 0; i < out.members.size(); ++i)
                    if (out.members[i].name == name) {
                        slot = i;
                        break;
                    }
            } else {
                if (index.empty())
                    for (std::size_t i = 0; i < out.members.size(); ++i)
                        index.emplace(out.members[i].name, i);
                auto [it, inserted] = index.emplace(name, out.members.size());
                if (!inserted)
                    slot = it->second;
            }
            // A new name is appended and its value built in place. A repeated name parses into a
            // fresh value first, so the earlier value is replaced only by a complete one.
            if (slot == out.members.size()) {
                out.members.push_back(Member{name, Value{}});
                if (!parseValue(out.members.back().value, depth))
                    return false;
            } else {
                Value fresh;
                if (!parseValue(fresh, depth))
                    return false;
                out.members[slot].value = std::move(fresh);
            }
            skipWs();
            if (p_ >= end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                skipWs();
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    // Reads exactly four hex digits into cp; p_ moves only on success.
    bool parseHex4(std::uint32_t& cp)
    {
        if (end_ - p_ < 4)
            return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexDigitValue(p_[i]);
            if (h < 0)
                return false;
            cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // Called with p_ on the opening quote. Decoded content is appended to out, and p_ is left just
    // after the closing quote.
    bool parseString(std::string& out)
    {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            // Plain bytes are copied in runs. Bytes of 0x80 and above pass through unchecked here,
            // which is why parseCallerValue repairs ill-formed UTF-8 before parsing.
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
                ++p_;
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ >= end_)
                return false;
            char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON requires characters below 0x20 to be escaped, so a raw tab or newline inside
            // quotes fails the parse.
            if (c != '\\')
                return false;  // raw control character
            ++p_;
            if (p_ >= end_)
                return false;
            c = *p_++;
            switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp;
                if (!parseHex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate pairs with a following low one; an
                    // unpaired half cannot be held in UTF-8 and becomes U+FFFD.
                    std::uint32_t low = 0;
                    const char* save = p_;
                    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        p_ += 2;
                        if (parseHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            p_ = save;
                            cp = 0xFFFD;
                        }
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    // A lone low surrogate likewise becomes U+FFFD.
                    cp = 0xFFFD;
                }
                appendUtf8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }
};

// Parses UTF-8 JSON text; on failure `out` is null.
bool parseUtf8(std::string_view text, Value& out)
{
    // Parsing into a local leaves out untouched until success, so a failure yields null instead of
    // a partial tree.
    Parser parser(text);
    Value v;
    if (!parser.parseDocument(v)) {
        out = Value::ofKind(Kind::Null);
        return false;
    }
    out = std::move(v);
    return true;
}

// ----------------------------------------------------------------- writer

bool needsUnicodeEscape(std::uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x604) || cp == 0x70F ||
           cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF0 && cp <= 0xFFFF);
}

void appendEscape(std::string& out, std::uint32_t unit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    out += kHex[(unit >> 12) & 15];
    out += kHex[(unit >> 8) & 15];
    out += kHex[(unit >> 4) & 15];
    out += kHex[unit & 15];
}

// Where written JSON goes: kept inside (UTF-8 throughout) or handed to a
// caller in GBK, where a character GBK cannot hold would come out as "?" and
// could merge two names; those are written as escapes instead (a surrogate
// pair above U+FFFF). U+2400 stays as it is: it becomes a backslash.
enum class Target { Internal, Caller };

void writeString(std::string& out, std::string_view s, Target target)
{
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            std::size_t j = i + 1;
            while (j < s.size()) {
                auto d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\')
                    break;
                ++j;
            }
            out.append(s, i, j - i);
            i = j;
            continue;
        }
        std::uint32_t cp = c;
        std::size_t len = 1;
        // The lead byte decides a 2-, 3- or 4-byte sequence. A truncated or broken sequence keeps
        // len 1 and the 0xFFFFFFFF sentinel, so only the lead byte is copied and the following
        // bytes are looked at on their own.
        if (c >= 0xC0) {
            std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (i + need <= s.size()) {
                cp = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    auto t = static_cast<unsigned char>(s[i + k]);
                    if ((t & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    cp = (cp << 6) | (t & 0x3F);
                }
                if (ok)
                    len = need;
                else
                    cp = 0xFFFFFFFF;  // stray byte: copied as it is
            } else {
                cp = 0xFFFFFFFF;
            }
        } else if (c >= 0x80) {
            cp = 0xFFFFFFFF;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (cp != 0xFFFFFFFF && needsUnicodeEscape(cp)) {
                appendEscape(out, cp);
            } else if (target == Target::Caller && cp != 0xFFFFFFFF && cp != 0x2400 && !detail::gbkHolds(cp)) {
                if (cp >= 0x10000) {
                    appendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
                    appendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    appendEscape(out, cp);
                }
            } else {
                out.append(s, i, len);
            }
        }
        i += len;
    }
    out += '"';
}

// Compact form, with no spaces and members in stored order; a Missing value writes nothing, so a
// Missing root serialises to empty text.
void writeValue(std::string& out, const Value& v, Target target)
{
    switch (v.kind) {
    case Kind::Missing: break;
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Kind::Number:
        // NaN and infinities have no JSON form and are written as null, as JSON.stringify does;
        // appendPlainText still shows them as NaN or Infinity.
        if (std::isfinite(v.number))
            appendJsNumber(out, v.number);
        else
            out += "null";
        break;
    case Kind::String: writeString(out, v.text, target); break;
    case Kind::Array:
        out += '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            writeValue(out, v.items[i], target);
        }
        out += ']';
        break;
    case Kind::Object:
        out += '{';
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            if (i)
                out += ',';
            writeString(out, v.members[i].name, target);
            out += ':';
            writeValue(out, v.members[i].value, target);
        }
        out += '}';
        break;
    }
}

// Plain text of a value as JavaScript's String() gives it.
void appendPlainText(std::string& out, const Value& v)
{
    // Example: [1,[2,"a"],null,true] gives "1,2,a,,true": nested arrays flatten and null gives
    // empty text; an object gives "[object Object]".
    switch (v.kind) {
    case Kind::Missing:
    case Kind::Null: break;
    case Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Kind::Number: appendJsNumber(out, v.number); break;
    case Kind::String: out += v.text; break;
    case Kind::Object: out += "[object Object]"; break;
    case Kind::Array:
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            appendPlainText(out, v.items[i]);
        }
        break;
    }
}

// Turns each U+2400 mark back into a backslash, so a, mark, n becomes a, backslash, n. When there
// is no mark it returns at once and copies nothing.
void replaceBackslashMarks(std::string& s)
{
    std::size_t pos = s.find(kBackslashMark);
    if (pos == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    while (pos != std::string::npos) {
        out.append(s, from, pos - from);
        out += '\\';
        from = pos + kBackslashMark.size();
        pos = s.find(kBackslashMark, from);
    }
    out.append(s, from);
    s.swap(out);
}

// Internal UTF-8 text to the caller's encoding, with the backslash mark rule.
std::string toCaller(std::string s, bool utf8)
{
    // Marks are looked for in the UTF-8 text, so they are replaced before any conversion to GBK.
    replaceBackslashMarks(s);
    if (utf8)
        return s;
    return detail::utf8ToGbk(s);
}

// ------------------------------------------------------------ access paths

struct Step {
    // A step is a member name or, for [digits], both a numeric index and the number's text, so the
    // same step can be used on an array or an object.
    bool isIndex = false;
    bool useOwned = false;  // the name lives in `owned` (unescaped or index text)
    double index = 0;       // for index steps
    // view points into the text the path was parsed from (the Path's converted copy or the
    // caller's text), so that text must outlive the step.
    std::string_view view;  // the name inside the path text
    std::string owned;

    std::string_view name() const { return useOwned ? std::string_view(owned) : view; }
};

// Bytes of 0x80 and above count as identifier characters, so a non-ASCII name works in dot form
// without quotes.
bool isIdentStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80;
}
bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isPathWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a UTF-8 path into steps; false when it is not a valid path.
bool parsePath(std::string_view path, std::vector<Step>& steps)
{
    // Accepts name, a.b, a[0], a['x y'] and a["x"], with white space around the parts. A path of
    // only white space gives no steps, which names the root.
    std::size_t i = 0;
    auto skipWs = [&] {
        while (i < path.size() && isPathWs(path[i]))
            ++i;
    };
    skipWs();
    bool first = true;
    while (i < path.size()) {
        char c = path[i];
        // Dot step, or the first name without a dot; ".a" is accepted too, because the leading dot
        // is consumed here.
        if (c == '.' || (first && c != '[')) {
            if (c == '.')
                ++i;
            skipWs();
            std::size_t s = i;
            // A name starts with a letter, '_', '$' or a byte of 0x80 or above, so "a.1" fails and
            // indexes need brackets.
            if (i >= path.size() || !isIdentStart(static_cast<unsigned char>(path[i])))
                return false;
            while (i < path.size() && isIdentChar(static_cast<unsigned char>(path[i])))
                ++i;
            Step st;
            st.view = path.substr(s, i - s);
            steps.push_back(std::move(st));
        } else if (c == '[') {
            ++i;
            skipWs();
            if (i >= path.size())
                return false;
            Step st;
            char q = path[i];
            if (q == '\'' || q == '"') {
                ++i;
                std::size_t s = i;
                bool escaped = false;
                // The scan only looks for the closing quote, stepping over each backslash and the
                // byte after it, so \' inside '...' does not end the name. Escapes are decoded
                // below only when a backslash was seen.
                while (i < path.size() && path[i] != q) {
                    if (path[i] == '\\') {
                        escaped = true;
                        ++i;
                    }
                    ++i;
                }
                if (i >= path.size())
                    return false;
                std::string_view raw = path.substr(s, i - s);
                ++i;
                if (escaped) {
                    for (std::size_t k = 0; k < raw.size(); ++k) {
                        char ch = raw[k];
                        if (ch != '\\' || k + 1 >= raw.size()) {
                            st.owned += ch;
                            continue;
                        }
                        char e = raw[++k];
                        switch (e) {
                        case 'n': st.owned += '\n'; break;
                        case 't': st.owned += '\t'; break;
                        case 'r': st.owned += '\r'; break;
                        case 'b': st.owned += '\b'; break;
                        case 'f': st.owned += '\f'; break;
                        case 'v': st.owned += '\v'; break;
                        case '0': st.owned += '\0'; break;
                        case 'u': {
                            std::uint32_t cp = 0;
                            // k + 4 < raw.size() checks that the four digits after the 'u' at k
                            // exist before they are read.
                            bool ok = k + 4 < raw.size();
                            for (int h = 1; ok && h <= 4; ++h) {
                                int v = hexDigitValue(raw[k + h]);
                                if (v < 0)
                                    ok = false;
                                else
                                    cp = cp * 16 + static_cast<std::uint32_t>(v);
                            }
                            if (!ok)
                                return false;
                            if (cp >= 0xD800 && cp <= 0xDFFF)
                                cp = 0xFFFD;
                            appendUtf8(st.owned, cp);
                            k += 4;
                            break;
                        }
                        default: st.owned += e; break;
                        }
                    }
                    st.useOwned = true;
                } else {
                    st.view = raw;
                }
            } else if (q >= '0' && q <= '9') {
                std::size_t s = i;
                while (i < path.size() && path[i] >= '0' && path[i] <= '9')
                    ++i;
                // Example: [007] gives index 7 and the name "7"; [1e3] fails because only digits
                // are read before the check for ']'.
                st.isIndex = true;
                double value = 0;
                // An index too long for a number names nothing: the path is
                // not one, so it reads nothing and stores nothing.
                auto res = std::from_chars(path.data() + s, path.data() + i, value);
                if (res.ec != std::errc() || !std::isfinite(value))
                    return false;
                st.index = value;
                // On an object the index names the member spelled as the
                // number's text ([007] is member "7").
                st.owned = jsNumber(value);
                st.useOwned = true;
            } else {
                return false;
            }
            skipWs();
            if (i >= path.size() || path[i] != ']')
                return false;
            ++i;
            steps.push_back(std::move(st));
        } else {
            return false;
        }
        first = false;
        skipWs();
    }
    return true;
}

// Array position named by a member name ("0", "12"; no sign or leading zero).
bool arrayIndexFromName(std::string_view name, std::size_t& index)
{
    // At most 15 digits, matching the 1e15 bound in stepArrayIndex; "0" is allowed, while "01",
    // "-1" and "1.5" are not.
    if (name.empty() || name.size() > 15)
        return false;
    if (name.size() > 1 && name[0] == '0')
        return false;
    std::size_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    index = v;
    return true;
}

// An index step must be a whole number in [0, 1e15). A name step goes through arrayIndexFromName,
// so a['2'] reaches the same item as a[2].
bool stepArrayIndex(const Step& st, std::size_t& index)
{
    if (st.isIndex) {
        if (st.index < 0 || st.index >= 1e15 || st.index != std::floor(st.index))
            return false;
        index = static_cast<std::size_t>(st.index);
        return true;
    }
    return arrayIndexFromName(st.name(), index);
}

// Found: the path names a value. Missing: the last step named nothing, like undefined in
// JavaScript. Unreadable: the path is invalid, or a step went on from null, Missing or nothing.
enum class Reach { Found, Missing, Unreadable };

struct Resolved {
    Reach reach = Reach::Unreadable;
    Value* value = nullptr;
};

// Example on {"a":1,"n":null}: "a.b" is Missing because a number has no members; "a.b.c" and "n.x"
// are Unreadable; an empty path is Found at the root.
Resolved walk(Value& root, const Step* steps, std::size_t n)
{
    Value* cur = &root;
    // A Missing root can only be reported as itself; any step into it is unreadable.
    if (root.kind == Kind::Missing) {
        if (n == 0)
            return {Reach::Missing, nullptr};
        return {Reach::Unreadable, nullptr};
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (!cur)
            return {Reach::Unreadable, nullptr};  // step on a missing value
        const Step& st = steps[k];
        switch (cur->kind) {
        case Kind::Null:
        case Kind::Missing: return {Reach::Unreadable, nullptr};
        case Kind::Object: cur = findMember(*cur, st.name()); break;
        case Kind::Array: {
            std::size_t index;
            if (stepArrayIndex(st, index) && index < cur->items.size())
                cur = &cur->items[index];
            else
                cur = nullptr;
            break;
        }
        default:
            cur = nullptr;  // strings, numbers and booleans have no members here
            break;
        }
    }
    if (!cur)
        return {Reach::Missing, nullptr};
    return {Reach::Found, cur};
}

// True when the path text begins with the identifier da (the root's name).
bool startsWithRootName(std::string_view path)
{
    // Matches the whole identifier only: "da", "da.x" and "da[0]" match, "data.x" does not.
    std::size_t i = 0;
    while (i < path.size() && isPathWs(path[i]))
        ++i;
    if (path.substr(i, 2) != "da")
        return false;
    i += 2;
    return i == path.size() || path[i] == '.' || path[i] == '[' || isPathWs(path[i]);
}

// A path parsed once per call, with the text it points into.
struct Path {
    // converted holds the UTF-8 form of non-ASCII path text. When valid is false, every read
    // reports Unreadable and every store fails.
    std::string converted;
    std::vector<Step> steps;
    bool valid = false;
    bool rootNamed = false;  // first step is the identifier da

    Path(std::string_view text, bool isUtf8)
    {
        std::string_view utf8 = text;
        if (!detail::allAscii(text)) {
            // ASCII text is the same in UTF-8 and GBK, so it is parsed where it lies without a
            // copy.
            converted = isUtf8 ? repairUtf8(text) : detail::gbkToUtf8(text);
            utf8 = converted;
        }
        steps.reserve(8);
        valid = parsePath(utf8, steps);
        // rootNamed lets resolve and storeTarget treat a leading da as the root itself.
        rootNamed = valid && startsWithRootName(utf8) && !steps.empty();
    }
};

// A path starting with da is first read with that step dropped, as the root. If that finds nothing
// or only null, the path is read again with da as a member name. Example: on {"x":1}, "da.x" gives
// 1; on {"da":{"x":2}}, it misses x at the root and then gives 2.
Resolved resolve(Value& root, const Path& path)
{
    if (!path.valid)
        return {Reach::Unreadable, nullptr};
    if (path.rootNamed) {
        Resolved asRoot = walk(root, path.steps.data() + 1, path.steps.size() - 1);
        if (asRoot.reach == Reach::Found && asRoot.value->kind != Kind::Null)
            return asRoot;
    }
    return walk(root, path.steps.data(), path.steps.size());
}

// Where a store goes: the container that holds the last step, or the root.
struct StoreTarget {
    // depth counts the steps below the root and feeds store's limit check; last points into the
    // Path's steps.
    bool ok = false;
    bool isRoot = false;
    Value* parent = nullptr;
    const Step* last = nullptr;
    std::size_t depth = 0;  // nesting depth of the stored value
};

StoreTarget storeTarget(Value& root, const Path& path)
{
    // No parent is ever created, so storing "a.b" on {} fails because a does not exist.
    StoreTarget t;
    if (!path.valid)
        return t;
    const Step* steps = path.steps.data();
    std::size_t n = path.steps.size();
    // With a leading da: "da" alone stores the root, and "da.x" stores into the root when the walk
    // reaches a container. Otherwise the path is tried literally, with da as a member name.
    if (path.rootNamed) {
        if (n == 1) {
            t.ok = t.isRoot = true;
            return t;
        }
        Resolved parent = walk(root, steps + 1, n - 2);
        if (parent.reach == Reach::Found && isContainer(*parent.value)) {
            t.ok = true;
            t.parent = parent.value;
            t.last = &steps[n - 1];
            t.depth = n - 1;
            return t;
        }
    }
    // An empty or all-white-space path stores the whole root.
    if (n == 0) {
        t.ok = t.isRoot = true;
        return t;
    }
    Resolved parent = walk(root, steps, n - 1);
    if (parent.reach == Reach::Found && isContainer(*parent.value)) {
        t.ok = true;
        t.parent = parent.value;
        t.last = &steps[n - 1];
        t.depth = n;
    }
    return t;
}

// Slot in the parent for the last step; creates a member or appends at the
// array's end. nullptr when the step cannot name a slot there.
Value* slotFor(const StoreTarget& t, bool create)
{
    // parent is always a container, as storeTarget ensures. An existing member or item is
    // overwritten. A new slot is made only for an absent member name, or for the index just past
    // the last item: on a 2-item array [2] appends and [3] fails.
    Value& parent = *t.parent;
    if (parent.kind == Kind::Object) {
        if (Value* v = findMember(parent, t.last->name()))
            return v;
        if (!create)
            return nullptr;
        parent.members.push_back(Member{std::string(t.last->name()), Value{}});
        return &parent.members.back().value;
    }
    std::size_t index;
    if (!stepArrayIndex(*t.last, index))
        return nullptr;
    if (index < parent.items.size())
        return &parent.items[index];
    if (create && index == parent.items.size()) {
        parent.items.emplace_back();
        return &parent.items.back();
    }
    return nullptr;
}

// Caller text to be stored as a string: backslashes are held as U+2400.
Value storedString(std::string_view text, bool isUtf8)
{
    // Example: the text C:\dir is held as C:, mark, dir, and getText turns it back into C:\dir.
    Value v = Value::ofKind(Kind::String);
    std::string utf8 = isUtf8 ? repairUtf8(text) : detail::gbkToUtf8(text);
    if (utf8.find('\\') == std::string::npos) {
        v.text = std::move(utf8);
    } else {
        for (char c : utf8) {
            if (c == '\\')
                v.text += kBackslashMark;
            else
                v.text += c;
        }
    }
    return v;
}

// Caller text read as a JSON value. UTF-8 text is parsed where it is unless
// it is ill-formed, which is repaired first (U+FFFD) so no stray byte reaches
// a stored string.
bool parseCallerValue(std::string_view text, Value& out, bool isUtf8)
{
    // Empty text is not a value and fails at once. In GBK mode, ASCII text is parsed directly and
    // other text is converted to UTF-8 first.
    if (text.empty())
        return false;
    if (isUtf8) {
        // A leading UTF-8 byte order mark is dropped, in UTF-8 mode only.
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        if (isValidUtf8(text))
            return parseUtf8(text, out);
        return parseUtf8(repairUtf8(text), out);
    }
    if (detail::allAscii(text))
        return parseUtf8(text, out);
    return parseUtf8(detail::gbkToUtf8(text), out);
}

// Source members replace the target's members of the same name in place;
// new names are added at the end in source order. One pass over each side:
// the target's names are looked up in a map, not scanned per member.
void mergeInto(Value& target, Value&& source)
{
    // Example: {"a":1,"b":2} merged with {"b":3,"c":4} gives {"a":1,"b":3,"c":4}; an empty source
    // leaves the target as it was.
    if (source.members.empty())
        return;
    // Room for every new member up front, so the names the map points into
    // stay where they are.
    target.members.reserve(target.members.size() + source.members.size());
    // The keys are views into the target's member names, which is why the reserve above must come
    // first: a reallocation during push_back would move the names the keys point into.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(target.members.size() + source.members.size());
    for (std::size_t i = 0; i < target.members.size(); ++i)
        index.emplace(target.members[i].name, i);
    for (auto& m : source.members) {
        auto found = index.find(m.name);
        if (found != index.end()) {
            target.members[found->second].value = std::move(m.value);
        } else {
            target.members.push_back(std::move(m));
            index.emplace(target.members.back().name, target.members.size() - 1);
        }
    }
}

}  // namespace

// ------------------------------------------------------------ JsonDocument

struct JsonDocument::Impl {
    // A new document holds an empty object, so stores at a plain name work at once; parse replaces
    // the root.
    Value root = Value::ofKind(Kind::Object);
    // utf8 selects the caller's encoding for every text passed in and out; the tree is UTF-8
    // either way.
    bool utf8 = false;

    Path path(std::string_view text) const { return Path(text, utf8); }
    Resolved at(std::string_view text) { return resolve(root, path(text)); }
    std::string out(std::string s) const { return toCaller(std::move(s), utf8); }
    // UTF-8 callers get characters written as they are; GBK callers get escapes for characters GBK
    // cannot hold.
    Target target() const { return utf8 ? Target::Internal : Target::Caller; }
    bool parseValue(std::string_view text, Value& v) const { return parseCallerValue(text, v, utf8); }
    Value stored(std::string_view text) const { return storedString(text, utf8); }

    // Order of steps: find the parent, check the depth limit, then create the slot, so a refused
    // value adds no empty member or item. merge applies only to an object stored onto an object;
    // otherwise the slot is replaced whole.
    bool store(std::string_view pathText, Value&& value, bool merge = false)
    {
        Path path = this->path(pathText);
        StoreTarget t = storeTarget(root, path);
        if (!t.ok)
            return false;
        // Example: storing [[1]] (depth 2) at "a.b" (depth 2) gives 4, well under 512.
        if (static_cast<std::size_t>(depthOf(value)) + t.depth > static_cast<std::size_t>(kMaxDepth))
            return false;
        Value* slot = t.isRoot ? &root : slotFor(t, true);
        if (!slot)
            return false;
        if (merge && slot->kind == Kind::Object && value.kind == Kind::Object)
            mergeInto(*slot, std::move(value));
        else
            *slot = std::move(value);
        return true;
    }

    // The pointer points into the tree and holds only until the next change to the containers that
    // hold the array.
    Value* arrayAt(std::string_view path)
    {
        Resolved r = at(path);
        if (r.reach != Reach::Found || r.value->kind != Kind::Array)
            return nullptr;
        return r.value;
    }
};

JsonDocument::JsonDocument() : impl_(std::make_unique<Impl>()) {}
JsonDocument::JsonDocument(TextEncoding encoding) : impl_(std::make_unique<Impl>())
{
    impl_->utf8 = encoding == TextEncoding::Utf8;
}
TextEncoding JsonDocument::encoding() const { return impl_->utf8 ? TextEncoding::Utf8 : TextEncoding::Gbk; }
JsonDocument::~JsonDocument() = default;
// Copies duplicate the whole tree, and the encoding goes with it.
JsonDocument::JsonDocument(const JsonDocument& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
JsonDocument& JsonDocument::operator=(const JsonDocument& other)
{
    // Self-assignment keeps the tree as it is; otherwise the other tree is copied into a new Impl.
    if (this != &other)
        impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
// A moved-from document is left empty (root an empty object), never invalid.
JsonDocument::JsonDocument(JsonDocument&& other) noexcept : impl_(std::move(other.impl_))
{
    // The moved-from side keeps its encoding and gets an empty object root, so later calls on it
    // behave as on a new document.
    other.impl_ = std::make_unique<Impl>();
    other.impl_->utf8 = impl_->utf8;
}
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept
{
    if (this != &other) {
        impl_ = std::move(other.impl_);
        other.impl_ = std::make_unique<Impl>();
        other.impl_->utf8 = impl_->utf8;
    }
    return *this;
}

bool JsonDocument::parse(std::string_view text)
{
    // The root is null first, so a failed parse of non-empty text leaves null. The text "null"
    // parses but still returns false.
    impl_->root = Value::ofKind(Kind::Null);
    if (text.empty()) {
        // Empty text gives a Missing root, so every later read, the root included, finds nothing.
        impl_->root = Value::ofKind(Kind::Missing);
        return false;
    }
    if (!impl_->parseValue(text, impl_->root))
        return false;
    return impl_->root.kind != Kind::Null;
}

// Strings come back without quotes, and numbers, booleans and arrays as appendPlainText writes
// them; null, Missing and any path that finds nothing give empty text.
std::string JsonDocument::getText(std::string_view path) const
{
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found)
        return {};
    const Value& v = *r.value;
    if (v.kind == Kind::String) {
        // The common case: no copy through an intermediate buffer.
        if (v.text.find(kBackslashMark) == std::string::npos)
            return impl_->utf8 ? v.text : detail::utf8ToGbk(v.text);
        return impl_->out(v.text);
    }
    std::string out;
    appendPlainText(out, v);
    return impl_->out(std::move(out));
}

// Returns 0 both for an empty array and for anything that is not an array.
long JsonDocument::count(std::string_view path) const
{
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found || r.value->kind != Kind::Array)
        return 0;
    return static_cast<long>(r.value->items.size());
}

JsonDocument JsonDocument::member(std::string_view path) const
{
    JsonDocument doc(encoding());
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found) {
        doc.impl_->root = Value::ofKind(Kind::Missing);
        return doc;
    }
    // The copy goes through the value's JSON text, as a string's content is
    // itself read as JSON text.
    std::string text;
    // Example: on {"s":"{\"x\":1}"}, member("s") is a document whose root is the object {"x":1}. A
    // string that is not JSON text, like "abc", gives a null root, and an empty string gives a
    // Missing one.
    if (r.value->kind == Kind::String)
        text = r.value->text;
    else
        writeValue(text, *r.value, Target::Internal);
    // Marks become backslashes before parsing, so a string stored by setText that holds escapes
    // such as \" is read with those escapes.
    replaceBackslashMarks(text);
    if (text.empty()) {
        doc.impl_->root = Value::ofKind(Kind::Missing);
        return doc;
    }
    parseUtf8(text, doc.impl_->root);
    return doc;
}

// The whole root in compact form, converted for the caller; a Missing root gives empty text.
std::string JsonDocument::serialise() const
{
    std::string out;
    writeValue(out, impl_->root, impl_->target());
    return impl_->out(std::move(out));
}

// Resets the root to an empty object and keeps the encoding.
void JsonDocument::clear() { impl_->root = Value::ofKind(Kind::Object); }

// A member holding null counts as absent, and so does an unreadable path.
bool JsonDocument::exists(std::string_view path) const
{
    Resolved r = impl_->at(path);
    return r.reach == Reach::Found && r.value->kind != Kind::Null;
}

// Codes: -1 for an invalid or unreadable path, 0 for nothing or null, 1 boolean, 2 number, 4
// object, 5 array, 6 string.
int JsonDocument::typeCode(std::string_view path) const
{
    Resolved r = impl_->at(path);
    if (r.reach == Reach::Unreadable)
        return -1;
    if (r.reach == Reach::Missing)
        return 0;
    switch (r.value->kind) {
    case Kind::Missing:
    case Kind::Null: return 0;
    case Kind::Bool: return 1;
    case Kind::Number: return 2;
    case Kind::Object: return 4;
    case Kind::Array: return 5;
    case Kind::String: return 6;
    }
    return -1;
}

// Like serialise, but for one value: a string comes back quoted and escaped, and a path that finds
// nothing gives empty text.
std::string JsonDocument::getJson(std::string_view path) const
{
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found)
        return {};
    std::string out;
    writeValue(out, *r.value, impl_->target());
    return impl_->out(std::move(out));
}

// Example: "  42 " gives 42, while "4x", "+1", ".5" and "" give 0. true gives 1, false gives 0,
// and objects, arrays, null and nothing give 0.
double JsonDocument::getNumber(std::string_view path) const
{
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found)
        return 0;
    const Value& v = *r.value;
    if (v.kind == Kind::Number)
        return v.number;
    if (v.kind == Kind::Bool)
        return v.boolean ? 1 : 0;
    if (v.kind == Kind::String) {
        // A string that holds a number reads as that number.
        std::string_view s = v.text;
        while (!s.empty() && isPathWs(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && isPathWs(s.back()))
            s.remove_suffix(1);
        double d = 0;
        const char* end = s.empty() ? nullptr : scanNumber(s.data(), s.data() + s.size(), d);
        if (end == s.data() + s.size() && !s.empty())
            return d;
    }
    return 0;
}

// names is cleared even when the path names no object; the names are returned in stored order,
// each in the caller's encoding.
long JsonDocument::memberNames(std::string_view path, std::vector<std::string>& names) const
{
    names.clear();
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found || r.value->kind != Kind::Object)
        return 0;
    names.reserve(r.value->members.size());
    for (const auto& m : r.value->members)
        names.push_back(impl_->out(m.name));
    return static_cast<long>(names.size());
}

namespace {
// Walks items and then members; a value has one or the other. Null is skipped, and so are nested
// containers unless recursive is set. Example: on {"a":1,"b":[2,"x"],"c":null} it gives "1", or
// "1","2","x" when recursive.
void collectLeaves(const Value& v, std::vector<std::string>& out, bool recursive, bool utf8)
{
    auto visit = [&](const Value& child) {
        if (child.kind == Kind::String || child.kind == Kind::Number || child.kind == Kind::Bool) {
            std::string text;
            appendPlainText(text, child);
            out.push_back(toCaller(std::move(text), utf8));
        } else if (recursive && isContainer(child)) {
            collectLeaves(child, out, true, utf8);
        }
    };
    for (const auto& item : v.items)
        visit(item);
    for (const auto& m : v.members)
        visit(m.value);
}
}  // namespace

// Works on arrays and objects alike; values is cleared first, and anything else at the path gives
// 0.
long JsonDocument::leafValues(std::string_view path, std::vector<std::string>& values, bool recursive) const
{
    values.clear();
    Resolved r = impl_->at(path);
    if (r.reach != Reach::Found || !isContainer(*r.value))
        return 0;
    collectLeaves(*r.value, values, recursive, impl_->utf8);
    return static_cast<long>(values.size());
}

// Without asJson the text is stored as a string. With it, the text is parsed as JSON and an object
// merges into an object already at the path: setText("cfg", "{\"b\":3}", true) on {"cfg":{"a":1}}
// gives {"cfg":{"a":1,"b":3}}. Any other pairing replaces.
bool JsonDocument::setText(std::string_view path, std::string_view text, bool asJson)
{
    if (!asJson)
        return impl_->store(path, impl_->stored(text));
    Value v;
    if (!impl_->parseValue(text, v))
        return false;
    return impl_->store(path, std::move(v), true);
}

// Like setText with asJson, except that nothing is merged: an object replaces the old one whole.
bool JsonDocument::setExpression(std::string_view path, std::string_view jsonText)
{
    Value v;
    if (!impl_->parseValue(jsonText, v))
        return false;
    return impl_->store(path, std::move(v));
}

// NaN and infinities are stored as given; serialise writes them as null, while getText shows NaN
// or Infinity.
bool JsonDocument::setNumber(std::string_view path, double value)
{
    Value v = Value::ofKind(Kind::Number);
    v.number = value;
    return impl_->store(path, std::move(v));
}

// When the path names no array, an empty array is stored there first and replaces any other value
// at that path; its parent must already exist. front inserts at position 0 and shifts the rest.
bool JsonDocument::append(std::string_view path, std::string_view text, bool asJson, bool front)
{
    Value v;
    if (asJson) {
        if (!impl_->parseValue(text, v))
            return false;
    } else {
        v = impl_->stored(text);
    }
    // The value is parsed before the array is looked up, so bad JSON text fails without creating
    // an array.
    Value* arr = impl_->arrayAt(path);
    if (!arr) {
        if (!impl_->store(path, Value::ofKind(Kind::Array)))
            return false;
        arr = impl_->arrayAt(path);
        if (!arr)
            return false;
    }
    // The limit counts the path's steps, the array level and the depth of the new value.
    if (static_cast<std::size_t>(depthOf(v)) + impl_->path(path).steps.size() + 1 > static_cast<std::size_t>(kMaxDepth))
        return false;
    if (front)
        arr->items.insert(arr->items.begin(), std::move(v));
    else
        arr->items.push_back(std::move(v));
    return true;
}

// The item is copied directly, unlike member, which goes through JSON text, so a string item stays
// a string root here. A missing array or an index out of range gives a Missing root.
JsonDocument JsonDocument::itemDocument(std::string_view path, long index) const
{
    JsonDocument doc(encoding());
    Value* arr = impl_->arrayAt(path);
    if (!arr || index < 0 || static_cast<std::size_t>(index) >= arr->items.size()) {
        doc.impl_->root = Value::ofKind(Kind::Missing);
        return doc;
    }
    doc.impl_->root = arr->items[static_cast<std::size_t>(index)];
    return doc;
}

// asJson writes the item as JSON in the caller's form; otherwise it is written as plain text, so a
// string comes back unquoted. An index out of range gives empty text.
std::string JsonDocument::itemText(long index, std::string_view path, bool asJson) const
{
    Value* arr = impl_->arrayAt(path);
    if (!arr || index < 0 || static_cast<std::size_t>(index) >= arr->items.size())
        return {};
    const Value& item = arr->items[static_cast<std::size_t>(index)];
    std::string out;
    if (asJson)
        writeValue(out, item, impl_->target());
    else
        appendPlainText(out, item);
    return impl_->out(std::move(out));
}

// Replaces an existing item only and never appends, so index must be below the current count.
bool JsonDocument::setItem(long index, std::string_view path, std::string_view text, bool asJson)
{
    Value v;
    if (asJson) {
        if (!impl_->parseValue(text, v))
            return false;
    } else {
        v = impl_->stored(text);
    }
    Value* arr = impl_->arrayAt(path);
    if (!arr || index < 0 || static_cast<std::size_t>(index) >= arr->items.size())
        return false;
    if (static_cast<std::size_t>(depthOf(v)) + impl_->path(path).steps.size() + 1 > static_cast<std::size_t>(kMaxDepth))
        return false;
    arr->items[static_cast<std::size_t>(index)] = std::move(v);
    return true;
}

// Later items move down one place: removing index 1 from [a,b,c] leaves c at index 1.
bool JsonDocument::removeItem(long index, std::string_view path)
{
    Value* arr = impl_->arrayAt(path);
    if (!arr || index < 0 || static_cast<std::size_t>(index) >= arr->items.size())
        return false;
    arr->items.erase(arr->items.begin() + index);
    return true;
}

// The parent is found through storeTarget, so the same da rules apply, and the root itself cannot
// be removed. On an object, only the first member of that name is erased.
bool JsonDocument::remove(std::string_view pathText)
{
    Path path = impl_->path(pathText);
    StoreTarget t = storeTarget(impl_->root, path);
    if (!t.ok || t.isRoot)
        return false;
    Value& parent = *t.parent;
    if (parent.kind == Kind::Object) {
        for (auto it = parent.members.begin(); it != parent.members.end(); ++it)
            if (it->name == t.last->name()) {
                parent.members.erase(it);
                return true;
            }
        return false;
    }
    std::size_t index;
    if (!stepArrayIndex(*t.last, index) || index >= parent.items.size())
        return false;
    parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

}  // namespace support
