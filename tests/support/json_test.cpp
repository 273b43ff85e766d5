// JsonDocument: parsing, access paths, text forms, member copies, writing
// and the store operations. Texts in and out are GBK.
#include "support/json.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using support::JsonDocument;
using support::toGbk;

namespace {

// Converts the UTF-8 literal to GBK first, since a default document reads GBK text. The result of
// parse is dropped, so a caller that needs to know whether parsing worked must call parse itself.
JsonDocument parsed(const std::string& utf8Json)
{
    JsonDocument doc;
    doc.parse(toGbk(utf8Json));
    return doc;
}

}  // namespace

// Checks both what parse returns and what serialise writes afterwards. Empty input returns false
// and writes empty text, while the other failures write null. A bare null also returns false
// although it writes null, and other scalars are accepted as a root. Whitespace around tokens is
// skipped. Parse fails on trailing commas, single quotes, leading zeros, bare or signed number
// parts, trailing content, raw line breaks in strings, and unknown or short escapes.
TEST(JsonParse, Results)
{
    struct Case {
        const char* text;
        bool result;
        const char* serialised;
    };
    const std::vector<Case> cases = {
        {"", false, ""},
        {"null", false, "null"},
        {"[]", true, "[]"},
        {"{}", true, "{}"},
        {"  {\"a\" : [ 1 , 2 ] }\r\n\t", true, "{\"a\":[1,2]}"},
        {"0", true, "0"},
        {"false", true, "false"},
        {"\"x\"", true, "\"x\""},
        {"{", false, "null"},
        {"{\"a\":1,}", false, "null"},
        {"[1,]", false, "null"},
        {"{'a':1}", false, "null"},
        {"[01]", false, "null"},
        {"[1.]", false, "null"},
        {"[.5]", false, "null"},
        {"[1e]", false, "null"},
        {"[+1]", false, "null"},
        {"tru", false, "null"},
        {"nulls", false, "null"},
        {"{} {}", false, "null"},
        {"\"a\nb\"", false, "null"},
        {"\"\\x\"", false, "null"},
        {"\"\\u12\"", false, "null"},
        {"   ", false, "null"},
    };
    // Each case gets a fresh document, so a root left by one case cannot mask the result of the
    // next.
    for (const auto& c : cases) {
        JsonDocument doc;
        EXPECT_EQ(doc.parse(c.text), c.result) << c.text;
        EXPECT_EQ(doc.serialise(), c.serialised) << c.text;
    }
}

// A failed parse replaces the earlier good root rather than keeping it. The root then reads as
// null with type code 0, while a path that steps into that null gives -1.
TEST(JsonParse, FailureLeavesNullRootAndEmptyReads)
{
    JsonDocument doc = parsed(R"({"a":1})");
    EXPECT_FALSE(doc.parse("{broken"));
    EXPECT_EQ(doc.getText("a"), "");
    EXPECT_EQ(doc.count(""), 0);
    EXPECT_EQ(doc.typeCode(""), 0);
    EXPECT_EQ(doc.typeCode("a"), -1);
    EXPECT_EQ(doc.serialise(), "null");
}

TEST(JsonParse, RepeatedNameKeepsFirstPositionAndLastValue)
{
    // The second a moves nothing: the object keeps a in the first slot and holds the object given
    // last, so a.x reads 3.
    JsonDocument doc = parsed(R"({"a":1,"b":2,"a":{"x":3}})");
    EXPECT_EQ(doc.serialise(), R"({"a":{"x":3},"b":2})");
    EXPECT_EQ(doc.getText("a.x"), "3");

    // Same rule for objects large enough to be looked up through a map.
    std::string big = "{";
    // Builds k0 to k39, then repeats k3 and k39 with new values. That makes 42 pairs but only 40
    // names, and both repeated names stay at indices 3 and 39.
    for (int i = 0; i < 40; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The last pair closes the object without a comma, because a trailing comma makes parse fail.
    big += "\"k3\":\"last\",\"k39\":true}";
    doc = parsed(big);
    std::vector<std::string> names;
    EXPECT_EQ(doc.memberNames("", names), 40);
    EXPECT_EQ(names[3], "k3");
    EXPECT_EQ(names[39], "k39");
    EXPECT_EQ(doc.getText("k3"), "last");
    EXPECT_EQ(doc.getText("k39"), "true");
}

// Nesting depth is bounded: 500 levels parse, and 100000 levels are refused with false whether or
// not the brackets close.
TEST(JsonParse, NestingLimitAndDeepText)
{
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(std::string(500, '[') + std::string(500, ']')));
    EXPECT_FALSE(doc.parse(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_FALSE(doc.parse(std::string(100000, '[')));
}

namespace {

// One document and the paths the readers use, read by both encodings.
const char* const kPathJson = R"({
        "goods_list":[{"goods_name":"手机壳","goods_id":123456789,"price":1290}],
        "has_more":true,
        "items":[{"item_data":{"goods_model":{"sales":"已拼1万+"}}}],
        "data":{"content":{"paginator":{"pages":12},
                "offerList":[{"subject":"A"},{"subject":"B","attr":{"x":null}}],
                "offerResult":[{"zhurong":{"10003":{"salesDpa":[{"v":"50+"}]}}}]}},
        "mods":{"itemlist":{"data":{"auctions":[{"view_price":"9.90"}]}}},
        "Version":"2.1",
        "obj":{"0":"zero","7":"seven","a b":"spaced","it's":"q","中文":"cn"},
        "da":{"Version":"inner","only":"member da"},
        "s":"text","n":null,"$x_1":5
    })";

// One row of the shared table. The path and the expected text are UTF-8 source text, and type is
// the expected typeCode. The rows give -1 for a path that cannot be followed, 0 for null or an
// absent last member, 1 for a boolean, 2 for a number, 4 for an object and 6 for a string.
struct PathCase {
    const char* path;
    const char* textUtf8;
    int type;
};

// Rows cover bracket names quoted either way or with an escaped quote, dotted names including
// non-ASCII and $, a leading dot, and numeric indices. On an object a numeric index names the
// member with that number, leading zeros dropped, so obj[007] reads seven. On an array a quoted
// index picks the element. A missing last step gives type 0, but one step past a missing, null or
// string value gives -1.
const std::vector<PathCase> kPathCases = {
    {"['goods_list'][0]['goods_name']", "手机壳", 6},
    {"['goods_list'][1]['goods_name']", "", -1},
    {"[\"goods_list\"][0][\"goods_id\"]", "123456789", 2},
    {"['has_more']", "true", 1},
    {"items[0]['item_data']['goods_model'].sales", "已拼1万+", 6},
    {"data.content.paginator.pages", "12", 2},
    {".data.content.paginator.pages", "12", 2},
    {"data.content.offerList[1].subject", "B", 6},
    {"data.content.offerList[2].subject", "", -1},
    {"data.content.offerList[1].attr.x", "", 0},
    {"data.content.offerList[1].attr.x.y", "", -1},
    {"data.content.offerResult[0].zhurong['10003'].salesDpa[0].v", "50+", 6},
    {"mods.itemlist.data.auctions[0]['view_price']", "9.90", 6},
    {"Version", "2.1", 6},
    {"obj[0]", "zero", 6},
    {"obj[007]", "seven", 6},
    {"obj['a b']", "spaced", 6},
    {"obj[\"it's\"]", "q", 6},
    {"obj['it\\'s']", "q", 6},
    {"obj.中文", "cn", 6},
    {"obj['中文']", "cn", 6},
    {"goods_list['0'].price", "1290", 2},
    {"$x_1", "5", 2},
    {"s", "text", 6},
    {"s.length", "", 0},
    {"s.x.y", "", -1},
    {"n", "", 0},
    {"n.x", "", -1},
    {"missing", "", 0},
    {"missing.x", "", -1},
    {"", "[object Object]", 4},
    {"obj", "[object Object]", 4},
    {"[ 'Version' ]", "2.1", 6},
    // Syntax the reader does not take: unreadable.
    {"obj.0", "", -1},
    {"obj[", "", -1},
    {"obj['x]", "", -1},
    {"obj[x]", "", -1},
    {"a..b", "", -1},
    {"[-1]", "", -1},
};

}  // namespace

// Paths and expected texts both go through toGbk, so non-ASCII names are matched as GBK bytes.
TEST(JsonPath, Reads)
{
    JsonDocument doc = parsed(kPathJson);
    for (const auto& c : kPathCases) {
        const std::string path = toGbk(c.path);
        EXPECT_EQ(doc.getText(path), toGbk(c.textUtf8)) << c.path;
        EXPECT_EQ(doc.typeCode(path), c.type) << c.path;
    }
}

// The UTF-8 document takes the same literal with no conversion and must satisfy the same table, so
// the path rules do not depend on the encoding.
TEST(JsonUtf8, ReadsByTheSamePathRules)
{
    JsonDocument doc(support::TextEncoding::Utf8);
    ASSERT_TRUE(doc.parse(kPathJson));
    for (const auto& c : kPathCases) {
        EXPECT_EQ(doc.getText(c.path), c.textUtf8) << c.path;
        EXPECT_EQ(doc.typeCode(c.path), c.type) << c.path;
    }
}

TEST(JsonPath, RootNameRule)
{
    // da reads the root first; when that reaches nothing, member da is used.
    JsonDocument doc = parsed(R"({"Version":"root","da":{"Version":"inner","only":"member"},"data":{"x":"d"}})");
    // Traced: da.Version finds Version on the root, so root wins. da.only finds nothing on the
    // root and falls back to member da, reading member.
    EXPECT_EQ(doc.getText("da.Version"), "root");
    EXPECT_EQ(doc.getText("da.only"), "member");
    EXPECT_EQ(doc.getText("da['Version']"), "root");
    EXPECT_EQ(doc.getText("da"), "[object Object]");
    EXPECT_EQ(doc.getText("data.x"), "d");
    // A quoted bracket name does not take the root rule and reads member da, giving inner. data is
    // an ordinary member name and is not affected.
    EXPECT_EQ(doc.getText("['da'].Version"), "inner");

    // Without a member da, a path through da that reaches nothing is unreadable.
    JsonDocument plain = parsed(R"({"data":null,"x":null})");
    // data is null here, so the long path reads empty text.
    EXPECT_EQ(plain.getText("data.content.paginator.pages"), "");
    // Root x is null, which counts as reaching nothing, and there is no member da to fall back on,
    // so the path is unreadable.
    EXPECT_EQ(plain.typeCode("da.x"), -1);
    EXPECT_EQ(plain.typeCode("da"), 4);  // the root itself
    // da whose root reading is null falls back to member da.
    JsonDocument fallback = parsed(R"({"x":null,"da":{"x":"m"}})");
    // Root x is null, so the lookup falls back to member da and reads m.
    EXPECT_EQ(fallback.getText("da.x"), "m");
}

// getText writes numbers the way JavaScript turns a number into text. It uses plain notation from
// 1e-6 up to below 1e21 and exponent form with an explicit sign outside that range. Inputs become
// doubles first, so 9007199254740993, above 2 to the 53rd, reads as 9007199254740992. 1e400
// overflows to Infinity, and 1e-400 underflows to 0.
TEST(JsonText, NumbersInScriptForm)
{
    struct Case {
        const char* json;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"1.50", "1.5"},
        {"1.0", "1"},
        {"-0", "0"},
        {"100", "100"},
        {"0.1", "0.1"},
        {"-12.25", "-12.25"},
        {"1e21", "1e+21"},
        {"1e20", "100000000000000000000"},
        {"123456789012345678901", "123456789012345680000"},
        {"1234567890123456789012", "1.2345678901234568e+21"},
        {"12345678901234567890", "12345678901234567000"},
        {"9007199254740993", "9007199254740992"},
        {"0.000001", "0.000001"},
        {"0.0000001", "1e-7"},
        {"1.5e-7", "1.5e-7"},
        {"-1.5E-7", "-1.5e-7"},
        {"2.5e+25", "2.5e+25"},
        {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        {"1e-400", "0"},
        {"0.1e1", "1"},
        {"123.456e2", "12345.6"},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        // Each number is wrapped as member v so that getText can reach it through a path.
        ASSERT_TRUE(doc.parse(std::string("{\"v\":") + c.json + "}")) << c.json;
        EXPECT_EQ(doc.getText("v"), c.text) << c.json;
    }
    // Non-finite numbers are written as null.
    JsonDocument doc = parsed(R"({"a":1e400,"b":-1e999})");
    EXPECT_EQ(doc.serialise(), R"({"a":null,"b":null})");
    EXPECT_TRUE(std::isinf(doc.getNumber("a")));
}

// getText of an array joins its elements with commas and flattens nested arrays. Null and an empty
// array add empty text, and an object adds [object Object]. Traced on nested: the empty array,
// [[1]], the object and true give the four parts of ,1,[object Object],true.
TEST(JsonText, KindsAndArrays)
{
    JsonDocument doc = parsed(R"({"t":true,"f":false,"n":null,"o":{"a":1},
        "arr":[1,"x",null,[2,3]],"nested":[[],[[1]],{"k":1},true],"empty":[]})");
    EXPECT_EQ(doc.getText("t"), "true");
    EXPECT_EQ(doc.getText("f"), "false");
    EXPECT_EQ(doc.getText("n"), "");
    EXPECT_EQ(doc.getText("o"), "[object Object]");
    EXPECT_EQ(doc.getText("arr"), "1,x,,2,3");
    EXPECT_EQ(doc.getText("nested"), ",1,[object Object],true");
    EXPECT_EQ(doc.getText("empty"), "");
    // count gives an element count only for arrays. An object, a scalar, null, a missing member
    // and an unreadable path all give 0.
    for (const char* p : {"o", "t", "missing", "n", "arr[1]", "x.y"})
        EXPECT_EQ(doc.count(p), 0) << p;
    EXPECT_EQ(doc.count("arr"), 4);
    EXPECT_EQ(doc.count("arr[3]"), 2);
    EXPECT_EQ(doc.count("empty"), 0);
}

// Decoded escapes come back as GBK. A character GBK cannot hold becomes one ?, and an escaped
// surrogate pair or a lone high half counts as one character. U+2400 reads back as a backslash,
// and getJson writes that backslash without escaping it.
TEST(JsonText, EncodingAndBackslashMark)
{
    // Escapes inside strings, a character GBK cannot hold, U+2400.
    JsonDocument doc = parsed(R"({"e":"a\"b\\c\/d\n\t","u":"\u4e2d\u6587","emoji":"x\ud83d\ude00y",
        "lone":"\ud800z","mark":"C:\u2400dir\u2400","name":"手机"})");
    EXPECT_EQ(doc.getText("e"), "a\"b\\c/d\n\t");
    EXPECT_EQ(doc.getText("u"), toGbk("中文"));
    EXPECT_EQ(doc.getText("emoji"), "x?y");
    EXPECT_EQ(doc.getText("lone"), "?z");
    EXPECT_EQ(doc.getText("mark"), "C:\\dir\\");
    EXPECT_EQ(doc.getJson("mark"), "\"C:\\dir\\\"");
    // GBK input with a trail byte that is a backslash or a quote in ASCII.
    const std::string gbkWithBackslashTrail = "\x95\x5C";  // 昞 in GBK
    JsonDocument gbk;
    // The trail byte 0x5C sits inside a two-byte GBK character, so the parser does not take it as
    // an escape. Reading and writing keep both bytes as they are.
    ASSERT_TRUE(gbk.parse("{\"k\":\"" + gbkWithBackslashTrail + "\"}"));
    EXPECT_EQ(gbk.getText("k"), gbkWithBackslashTrail);
    EXPECT_EQ(gbk.serialise(), "{\"k\":\"" + gbkWithBackslashTrail + "\"}");
}

// Output is compact with no spaces, so a text already in that form comes back byte for byte.
TEST(JsonSerialise, CompactAndEscaped)
{
    const std::string text = R"({"s":"say \"hi\"","a":[1,0.5,true,null],"o":{},"e":[]})";
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.serialise(), text);

    struct Case {
        const char* json;
        const char* written;
    };
    const std::vector<Case> cases = {
        {R"("\u2028")", R"("\u2028")"},
        {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {R"("\u0001\u001f\u007f\u0085\u009f")", R"("\u0001\u001f\u007f\u0085\u009f")"},
        {R"("\u00ad\u0600\u0604\u070f\u17b4\u17b5")", R"("\u00ad\u0600\u0604\u070f\u17b4\u17b5")"},
        {R"("\u200c\u200f\u202f\u2060\u206f\ufeff\ufff0\uffff")",
         R"("\u200c\u200f\u202f\u2060\u206f\ufeff\ufff0\uffff")"},
        // Not in the escape list; written as escapes all the same where GBK
        // cannot hold them (only ‰ is in GBK).
        {R"("\u00a0\u0605\u200b\u2030")", "\"\\u00a0\\u0605\\u200b\xA1\xEB\""},
        {R"("\u4E2D/")", "\"\xD6\xD0/\""},
        {R"({"k\"ey":1})", R"({"k\"ey":1})"},
        {R"("a\u2400b")", R"("a\b")"},
    };
    for (const auto& c : cases) {
        JsonDocument d;
        ASSERT_TRUE(d.parse(c.json)) << c.json;
        EXPECT_EQ(d.serialise(), c.written) << c.json;
    }
}

TEST(JsonSerialise, CharactersGbkCannotHoldRoundTrip)
{
    // Written text goes out in GBK: a character GBK cannot hold is written
    // as an escape, so no two names or strings collapse into one on the way.
    struct Case {
        std::string json;     // GBK input
        std::string written;  // serialise()
        int members;          // members after reading the written text back
    };
    const std::vector<Case> cases = {
        {"{\"\\uae00id\":0,\"\xFFid\":0}", "{\"\\uae00id\":0,\"?id\":0}", 2},
        {"{\"\\uae00\":1,\"\\uae01\":2}", "{\"\\uae00\":1,\"\\uae01\":2}", 2},
        {"{\"x\\ud83d\\ude00\":\"\\ud83d\\ude01\",\"x?\":1}", "{\"x\\ud83d\\ude00\":\"\\ud83d\\ude01\",\"x?\":1}", 2},
        {"{\"\\ud800\":1,\"\\ufffd\":2,\"?\":3}", "{\"\\ufffd\":2,\"?\":3}", 2},  // a lone half reads as U+FFFD
        {toGbk(R"({"中\u00e9\u20ac":["\u00a0"]})"), toGbk("{\"中é€\":[\"") + "\\u00a0\"]}", 1},
        {R"({"a\u2400":"b\u2400"})", R"({"a\":"b\"})", -1},  // the backslash mark is not escaped
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(c.json)) << c.json;
        const std::string written = doc.serialise();
        EXPECT_EQ(written, c.written) << c.json;
        // A negative member count marks a case whose written text is not read back.
        if (c.members < 0)
            continue;
        JsonDocument again;
        // Reading the written text back must give the same text and the expected member count.
        // getJson of the root must also equal serialise.
        ASSERT_TRUE(again.parse(written)) << written;
        EXPECT_EQ(again.serialise(), written) << c.json;
        std::vector<std::string> names;
        EXPECT_EQ(again.memberNames("", names), c.members) << c.json;
        EXPECT_EQ(doc.getJson(""), written) << c.json;
    }
    // getText keeps its rule: what GBK cannot hold reads as "?".
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"k":"\uae00\ud83d\ude00x","l":["\uae00"]})"));
    EXPECT_EQ(doc.getText("k"), "??x");
    EXPECT_EQ(doc.getText("l"), "?");
    EXPECT_EQ(doc.itemText(0, "l"), "?");
    // With the third argument true, itemText gives the item as JSON, so the escape is kept.
    EXPECT_EQ(doc.itemText(0, "l", true), "\"\\uae00\"");
    // A member copy still reads the same value.
    EXPECT_EQ(doc.member("k").getText(""), "");  // the string's content is not JSON
    // A copied array keeps its escape when it is written.
    EXPECT_EQ(doc.member("l").serialise(), "[\"\\uae00\"]");
}

// An index of 400 nines cannot be read as a finite number, so it names no element or member. Every
// reader gives its empty result, every writer fails, and the document is left unchanged.
TEST(JsonPath, IndexTooLongForANumberNamesNothing)
{
    const std::string huge(400, '9');
    const std::string big = "1" + std::string(308, '0');  // still a finite number
    JsonDocument doc = parsed(R"({"a":[10,20],"o":{"0":"zero"}})");
    for (const std::string& path : {"a[" + huge + "]", "o[" + huge + "]", "a[" + huge + "].x", "[" + huge + "]"}) {
        SCOPED_TRACE(path.substr(0, 12));
        EXPECT_EQ(doc.getText(path), "");
        EXPECT_EQ(doc.typeCode(path), -1);
        EXPECT_FALSE(doc.exists(path));
        EXPECT_EQ(doc.member(path).serialise(), "");
        EXPECT_FALSE(doc.setNumber(path, 5));
        EXPECT_FALSE(doc.setText(path, "x"));
        EXPECT_FALSE(doc.remove(path));
        EXPECT_FALSE(doc.append(path, "x"));
    }
    EXPECT_EQ(doc.serialise(), R"({"a":[10,20],"o":{"0":"zero"}})");
    // A long index that is still a number is simply past the end.
    EXPECT_EQ(doc.getText("a[" + big + "]"), "");
    EXPECT_FALSE(doc.setNumber("a[" + big + "]", 5));
    EXPECT_EQ(doc.getText("a[" + std::string(400, '0') + "1]"), "20");  // leading zeros
}

// With the third argument true the value is parsed as JSON and merged into the existing object.
// Members already there keep their slot and take the new value, and new members are appended in
// source order. Traced: a, b, c merged with c, d, a, e gives a=10, b=2, c=30, then d and e.
TEST(JsonStore, MergeKeepsOrderAndReplacesInPlace)
{
    JsonDocument doc = parsed(R"({"o":{"a":1,"b":2,"c":3}})");
    EXPECT_TRUE(doc.setText("o", R"({"c":30,"d":4,"a":10,"e":{"x":1}})", true));
    EXPECT_EQ(doc.getJson("o"), R"({"a":10,"b":2,"c":30,"d":4,"e":{"x":1}})");
    // Many members on both sides, half of them shared.
    const int n = 20000;
    std::string target = "{", source = "{";
    for (int i = 0; i < n; ++i) {
        target += (i ? ",\"t" : "\"t") + std::to_string(i) + "\":" + std::to_string(i);
        source += (i ? ",\"t" : "\"t") + std::to_string(i + n / 2) + "\":-1";
    }
    target += "}";
    source += "}";
    JsonDocument big;
    // The first call finds no m on the new document and simply stores the object; only the second
    // call merges.
    ASSERT_TRUE(big.setText("m", target, true));
    ASSERT_TRUE(big.setText("m", source, true));
    std::vector<std::string> names;
    ASSERT_EQ(big.memberNames("m", names), n + n / 2);
    EXPECT_EQ(names.front(), "t0");
    EXPECT_EQ(names[n], "t" + std::to_string(n));
    EXPECT_EQ(big.getText("m.t0"), "0");
    EXPECT_EQ(big.getText("m.t" + std::to_string(n / 2)), "-1");
    EXPECT_EQ(big.getText("m.t" + std::to_string(n + n / 2 - 1)), "-1");
}

// member returns a separate document for the value at the path. An unreachable path gives an empty
// document written as empty text, while null is written as null. A string value is read as JSON
// text: 42, true and the embedded object parse. hello does not parse and writes null, and the
// empty string writes empty text, matching parse in the first test.
TEST(JsonMember, IndependentCopies)
{
    JsonDocument doc = parsed(R"({"goods_id":123456789012,"has_more":false,"n":null,
        "obj":{"a":[1,2]},"digits":"42","flag":"true","word":"hello","empty":"","json":"{\"x\":1}"})");
    struct Case {
        const char* path;
        const char* serialised;
    };
    const std::vector<Case> cases = {
        {"goods_id", "123456789012"},
        {"['has_more']", "false"},
        {"['absent']", ""},
        {"x.y", ""},
        {"n", "null"},
        {"obj", R"({"a":[1,2]})"},
        {"obj.a", "[1,2]"},
        {"digits", "42"},
        {"flag", "true"},
        {"word", "null"},
        {"empty", ""},
        {"json", R"({"x":1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.member(c.path).serialise(), c.serialised) << c.path;

    // Editing the copy leaves the source unchanged.
    JsonDocument part = doc.member("obj");
    EXPECT_TRUE(part.setNumber("a[0]", 9));
    EXPECT_EQ(part.getText("a"), "9,2");
    EXPECT_EQ(doc.getText("obj.a"), "1,2");
    // The copied digits string reads as the number 42.
    EXPECT_EQ(doc.member("digits").getNumber(""), 42);
}

// A new document holds an empty object of type 4, and clear returns it to that state. The copy
// shares no state with the source, and the moved-from document is left holding an empty object.
TEST(JsonDocument, NewClearCopyMove)
{
    JsonDocument doc;
    EXPECT_EQ(doc.serialise(), "{}");
    EXPECT_EQ(doc.typeCode(""), 4);
    ASSERT_TRUE(doc.parse(R"({"a":[1]})"));
    JsonDocument copy = doc;
    doc.clear();
    EXPECT_EQ(doc.serialise(), "{}");
    EXPECT_EQ(copy.serialise(), R"({"a":[1]})");
    JsonDocument moved = std::move(copy);
    EXPECT_EQ(moved.serialise(), R"({"a":[1]})");
    EXPECT_EQ(copy.serialise(), "{}");  // NOLINT: moved-from stays usable
    doc = moved;
    EXPECT_EQ(doc.getText("a"), "1");
}

// exists is false for null as well as for missing paths. getJson writes null for a null value but
// empty text for a missing one. getNumber reads a numeric string as its number and gives 0 for an
// object.
TEST(JsonReadHelpers, ExistsNamesLeavesNumbers)
{
    JsonDocument doc = parsed(R"({"b":1,"a":{"x":"s","y":[2,null,{"z":false}]},"n":null,"num":"12.5"})");
    EXPECT_TRUE(doc.exists("b"));
    EXPECT_FALSE(doc.exists("n"));
    EXPECT_FALSE(doc.exists("zz"));
    EXPECT_FALSE(doc.exists("zz.y"));
    EXPECT_EQ(doc.getJson("a"), R"({"x":"s","y":[2,null,{"z":false}]})");
    EXPECT_EQ(doc.getJson("n"), "null");
    EXPECT_EQ(doc.getJson("zz"), "");
    EXPECT_EQ(doc.getNumber("b"), 1);
    EXPECT_EQ(doc.getNumber("num"), 12.5);
    EXPECT_EQ(doc.getNumber("a"), 0);

    // memberNames clears the list first, so the stale entry is gone, and then fills it in document
    // order. On a non-object it gives 0 and an empty list.
    std::vector<std::string> list = {"stale"};
    EXPECT_EQ(doc.memberNames("", list), 4);
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "n", "num"}));
    EXPECT_EQ(doc.memberNames("b", list), 0);
    EXPECT_TRUE(list.empty());

    // With false, only the root's own scalar members count, nulls skipped, which leaves b and num.
    // With true, objects and arrays are walked depth first in document order: 1, then s, 2 and
    // false from a, then 12.5. Nulls are skipped again.
    EXPECT_EQ(doc.leafValues("", list, false), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"1", "12.5"}));
    EXPECT_EQ(doc.leafValues("", list, true), 5);
    EXPECT_EQ(list, (std::vector<std::string>{"1", "s", "2", "false", "12.5"}));
    EXPECT_EQ(doc.leafValues("b", list, true), 0);
}

TEST(JsonStore, SetTextNumberRemove)
{
    JsonDocument doc = parsed(R"({"a":{"b":1},"arr":[1,2]})");
    EXPECT_TRUE(doc.setText("a.c", toGbk("中\"文\r\n")));
    EXPECT_EQ(doc.getText("a.c"), toGbk("中\"文\r\n"));
    // A stored backslash is written out unescaped.
    EXPECT_TRUE(doc.setText("a.esc", "\\u4e2d\\n"));
    EXPECT_EQ(doc.getText("a.esc"), "\\u4e2d\\n");
    EXPECT_EQ(doc.getJson("a.esc"), "\"\\u4e2d\\n\"");
    EXPECT_TRUE(doc.setNumber("a.b", 2.5));
    // arr has two elements, so index 2 is the end and appends. A later index would leave a gap, so
    // it fails.
    EXPECT_TRUE(doc.setNumber("arr[2]", 3));   // append at the end
    EXPECT_FALSE(doc.setNumber("arr[9]", 3));  // no gaps
    // With the third argument true, the text is parsed as JSON and replaces the element.
    EXPECT_TRUE(doc.setText("arr[0]", "[7,8]", true));
    EXPECT_FALSE(doc.setText("x.y", "v"));    // parent missing
    EXPECT_FALSE(doc.setText("a.b.c", "v"));  // parent is a number
    EXPECT_FALSE(doc.setText("a[", "v"));
    EXPECT_FALSE(doc.setText("a.d", "{bad", true));
    EXPECT_EQ(doc.serialise(), toGbk(R"({"a":{"b":2.5,"c":"中\"文\r\n","esc":"\u4e2d\n"},"arr":[[7,8],2,3]})"));
    // The written text parses again, its stored escapes now decoded.
    JsonDocument again;
    ASSERT_TRUE(again.parse(doc.serialise()));
    EXPECT_EQ(again.getText("a.esc"), toGbk("中\n"));

    // Merging into the existing object replaces b, adds z and keeps c.
    EXPECT_TRUE(doc.setText("a", R"({"b":3,"z":true})", true));  // merged into the object
    EXPECT_EQ(doc.getJson("a.b"), "3");
    EXPECT_EQ(doc.getText("a.z"), "true");
    EXPECT_EQ(doc.getText("a.c"), toGbk("中\"文\r\n"));

    EXPECT_TRUE(doc.remove("a.c"));
    EXPECT_FALSE(doc.remove("a.c"));
    // Removing an element shifts the later elements down.
    EXPECT_TRUE(doc.remove("arr[0]"));
    EXPECT_EQ(doc.getText("arr"), "2,3");
    // The root itself cannot be removed.
    EXPECT_FALSE(doc.remove(""));

    EXPECT_TRUE(doc.setText("", "42", true));  // the empty path names the root
    EXPECT_EQ(doc.serialise(), "42");
    // The root is now 42 and has no member da, so da names the root itself and the array replaces
    // it.
    EXPECT_TRUE(doc.setText("da", "[1]", true));
    EXPECT_EQ(doc.serialise(), "[1]");
    // After an empty parse the document holds no root and writes empty text, and setText refuses
    // to create members in it.
    JsonDocument missing;
    missing.parse("");
    EXPECT_FALSE(missing.setText("a", "x"));
}

// On an empty document, append creates the array at list. A fourth argument of true inserts at the
// front, so b then a gives a, b, and a third argument of true parses the value as JSON. itemText
// takes the index first and itemDocument takes the path first. Both count from 0 and give empty
// results past the end.
TEST(JsonStore, ArrayOperations)
{
    JsonDocument doc;
    EXPECT_TRUE(doc.append("list", "b"));
    EXPECT_TRUE(doc.append("list", "a", false, true));
    EXPECT_TRUE(doc.append("list", "{\"k\":1}", true));
    EXPECT_EQ(doc.serialise(), R"({"list":["a","b",{"k":1}]})");
    EXPECT_EQ(doc.itemText(2, "list", true), R"({"k":1})");
    EXPECT_EQ(doc.itemText(0, "list"), "a");
    EXPECT_EQ(doc.itemText(5, "list"), "");
    EXPECT_EQ(doc.itemDocument("list", 2).getText("k"), "1");
    EXPECT_EQ(doc.itemDocument("list", 3).serialise(), "");
    // setItem replaces existing elements only: index 3 equals the length and fails, whereas
    // setNumber appends at that index.
    EXPECT_TRUE(doc.setItem(1, "list", "null", true));
    EXPECT_FALSE(doc.setItem(3, "list", "x"));
    // After removing a, the list holds null and the object. A negative index fails.
    EXPECT_TRUE(doc.removeItem(0, "list"));
    EXPECT_FALSE(doc.removeItem(-1, "list"));
    EXPECT_EQ(doc.serialise(), R"({"list":[null,{"k":1}]})");
    EXPECT_TRUE(doc.setExpression("v", "[true]"));
    EXPECT_EQ(doc.getJson("v"), "[true]");
    // append replaces a value that is not an array.
    EXPECT_TRUE(doc.append("v[0]", "x"));
    EXPECT_EQ(doc.getJson("v"), R"([["x"]])");
}

// Checks only that no call crashes on invalid bytes, a NUL inside a string, a byte-order mark or
// trailing bytes; the results themselves are not checked.
TEST(JsonRobustness, InvalidBytesNeverCrash)
{
    const std::vector<std::string> inputs = {
        "{\"a\":\"\xFF\xFE\x81\"}", "{\"\x81\":1}", std::string("{\"a\":\"\0\"}", 9),
        "\xEF\xBB\xBF{}",           "[\"\xA1",      "{\"a\":1}\x81",
    };
    for (const auto& in : inputs) {
        JsonDocument doc;
        doc.parse(in);
        doc.getText("a");
        doc.getText(in);
        doc.count(in);
        doc.member("a").serialise();
        doc.serialise();
    }
    JsonDocument doc = parsed(R"({"a":"\u00e9"})");
    // é is held as GBK bytes, while a lone 0xFF still parses and reads as ?.
    EXPECT_EQ(doc.getText("a"), "\xA8\xA6");  // é exists in GBK
    EXPECT_TRUE(doc.parse("{\"a\":\"\xFF\"}"));
    EXPECT_EQ(doc.getText("a"), "?");
}

// The default convertCharset call turns UTF-8 into GBK and drops the byte-order mark, so the GBK
// parser accepts the body. The emoji, which GBK cannot hold, reads as ?. The large id is written
// as plain digits because it is below 1e21.
TEST(JsonPipeline, CapturedUtf8BodyReadAsGbk)
{
    // A captured body arrives as UTF-8 (here with a byte-order mark), is
    // converted once to GBK and read by the scraper's access paths.
    const std::string body = "\xEF\xBB\xBF{\"goods_list\":[{\"goods_id\":900000000123,\"goods_name\":\"防摔壳😀\","
                             "\"price\":1290,\"sales_tip\":\"已拼1.2万件\",\"mall_id\":77}],\"has_more\":false}";
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(support::convertCharset(body)));
    EXPECT_EQ(doc.count("['goods_list']"), 1);
    EXPECT_EQ(doc.member("['goods_list'][0]['goods_id']").serialise(), "900000000123");
    EXPECT_EQ(doc.getText("['goods_list'][0]['goods_name']"), toGbk("防摔壳?"));
    EXPECT_EQ(doc.getText("['goods_list'][0]['price']"), "1290");
    EXPECT_EQ(doc.getText("['goods_list'][0]['sales_tip']"), toGbk("已拼1.2万件"));
    EXPECT_EQ(doc.getText("['goods_list'][0]['mall_id']"), "77");
    EXPECT_EQ(doc.member("['has_more']").serialise(), "false");
    EXPECT_EQ(doc.member("['has_more_x']").serialise(), "");
}

// In UTF-8 mode text stays UTF-8 and ill-formed input is repaired. An escaped pair becomes one
// character, while a lone escaped half and a cut sequence each become one U+FFFD. Surrogate bytes
// become one U+FFFD per byte, as repairUtf8 does. A byte-order mark is dropped, and U+2400 reads
// as a backslash.
TEST(JsonUtf8, KeepsEveryCharacterAndRepairsBadText)
{
    // Body text as the scrapers read it: characters GBK lacks come out exact,
    // broken text as U+FFFD, and the rest of the document stays readable.
    struct Case {
        const char* name;
        std::string body;      // UTF-8 JSON text, as captured
        std::string expected;  // getText of "t"
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"emoji", R"({"t":"表情😀手机壳"})", "表情😀手机壳"},
        {"outside GBK", R"({"t":"𠮷野家"})", "𠮷野家"},
        {"escaped pair", R"({"t":"a\ud83d\ude00b"})", "a😀b"},
        {"lone high surrogate", R"({"t":"a\ud83db"})", "a" + fffd + "b"},
        {"lone low surrogate", R"({"t":"a\ude00b"})", "a" + fffd + "b"},
        {"high then non-surrogate escape", R"({"t":"\ud83d\u0041"})", fffd + "A"},
        {"invalid byte",
         "{\"t\":\"a\xFF"
         "b\"}",
         "a" + fffd + "b"},
        {"cut emoji",
         "{\"t\":\"a\xF0\x9F\x98"
         "b\"}",
         "a" + fffd + "b"},
        {"surrogate as bytes",
         "{\"t\":\"a\xED\xA0\xBD"
         "b\"}",
         "a" + fffd + fffd + fffd + "b"},
        {"byte-order mark", "\xEF\xBB\xBF{\"t\":\"壳\"}", "壳"},
        {"backslash mark", R"({"t":"a␀b"})", "a\\b"},
    };
    for (const auto& c : cases) {
        JsonDocument doc(support::TextEncoding::Utf8);
        EXPECT_TRUE(doc.parse(c.body)) << c.name;
        EXPECT_EQ(doc.getText("t"), c.expected) << c.name;
        EXPECT_EQ(doc.getText("['t']"), c.expected) << c.name;
        // Whatever the input, the written text must be well-formed UTF-8.
        EXPECT_TRUE(support::isValidUtf8(doc.serialise())) << c.name;
    }
}

// member and itemDocument keep the UTF-8 encoding, and the moved-from document keeps it too. A
// default-constructed document reads GBK.
TEST(JsonUtf8, WritesAndCopiesInUtf8)
{
    JsonDocument doc(support::TextEncoding::Utf8);
    ASSERT_TRUE(doc.parse(R"({"😀":{"id":12,"name":"𠮷\"x"},"list":["表情😀",1]})"));
    // No escapes for what GBK lacks: the text is written as it is.
    EXPECT_EQ(doc.serialise(), R"({"😀":{"id":12,"name":"𠮷\"x"},"list":["表情😀",1]})");
    EXPECT_EQ(doc.getJson("['😀']"), R"({"id":12,"name":"𠮷\"x"})");
    const JsonDocument m = doc.member("['😀']");
    EXPECT_EQ(m.encoding(), support::TextEncoding::Utf8);
    EXPECT_EQ(m.getText("name"), "𠮷\"x");
    EXPECT_EQ(doc.member("['😀'].id").serialise(), "12");
    EXPECT_EQ(doc.itemDocument("list", 0).serialise(), "\"表情😀\"");
    EXPECT_EQ(doc.itemText(0, "list"), "表情😀");
    std::vector<std::string> names;
    EXPECT_EQ(doc.memberNames("", names), 2);
    EXPECT_EQ(names[0], "😀");
    EXPECT_TRUE(doc.setText("list[1]", "新😀"));
    EXPECT_EQ(doc.getText("list[1]"), "新😀");
    JsonDocument moved = std::move(doc);
    EXPECT_EQ(moved.encoding(), support::TextEncoding::Utf8);
    EXPECT_EQ(doc.encoding(), support::TextEncoding::Utf8);

    // The GBK reader keeps its contract: "?" for what GBK cannot hold.
    JsonDocument gbk = parsed(R"({"t":"表情😀"})");
    EXPECT_EQ(gbk.getText("t"), toGbk("表情?"));
    EXPECT_EQ(JsonDocument().encoding(), support::TextEncoding::Gbk);
}
