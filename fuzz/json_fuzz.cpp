// Fuzzes JsonDocument: parse, reads by a fuzzed path, member, serialise, and
// the round trips: written text reads back to the same document, member by
// member, and a value stored at the fuzzed path reads back the same after the
// document was written and read again.
//
// Input: the document text, then optionally a NUL byte and the path, then
// optionally a NUL byte and the text to store. A JSON text holds no NUL byte,
// so plain JSON files (the seeds, the sandbox catalogue) are whole documents,
// and names and paths may be of any length.
#include "support/json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The next NUL-separated field of `rest`, which moves past it.
std::string field(std::string_view& rest)
{
    const std::size_t end = rest.find('\0');
    std::string out(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return out;
}

// A path naming the member `name` in brackets, quotes and backslashes escaped.
std::string bracketPath(const std::string& name)
{
    std::string path = "['";
    for (char c : name) {
        if (c == '\'' || c == '\\')
            path += '\\';
        path += c;
    }
    return path + "']";
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string text = field(rest);
    const std::string path = field(rest);
    const std::string stored = field(rest);

    support::JsonDocument doc;
    const bool ok = doc.parse(text);
    (void)doc.getText(path);
    (void)doc.getText("['goods_list'][0]['goods_name']");
    (void)doc.getText("data.content.offerList[1].subject");
    (void)doc.count(path);
    (void)doc.typeCode(path);
    (void)doc.exists(path);
    (void)doc.getNumber(path);
    (void)doc.getJson(path);
    std::vector<std::string> list;
    (void)doc.memberNames(path, list);
    (void)doc.leafValues(path, list, true);
    (void)doc.member(path).serialise();
    const std::string whole = doc.serialise();

    // Written text parses back to the same document, unless it held the
    // backslash mark U+2400 (which is written as a raw backslash).
    const bool marked = text.find("2400") != std::string::npos || path.find("2400") != std::string::npos;
    if (ok && !marked) {
        // (A non-finite number is written null, so the second parse may
        // report a null root; the written text stays the same.)
        support::JsonDocument again;
        again.parse(whole);
        check(again.serialise() == whole);
        // Member by member: as many names, each reading the same value.
        std::vector<std::string> names, namesAgain;
        check(doc.memberNames("", names) == again.memberNames("", namesAgain));
        check(names == namesAgain);
        for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
            const std::string memberPath = bracketPath(names[i]);
            check(doc.getJson(memberPath) == again.getJson(memberPath));
        }
        check(doc.getJson(path) == again.getJson(path));
    }

    support::JsonDocument edit = doc;
    // A stored text reads back the same once the document was written and
    // read again (a stored backslash is written raw, so such texts are left
    // out).
    if (edit.setText(path, stored) && !marked && stored.find('\\') == std::string::npos) {
        const std::string before = edit.getText(path);
        support::JsonDocument again;
        again.parse(edit.serialise());
        check(again.getText(path) == before);
    }
    edit.setText(path, stored, true);
    edit.append(path, stored, false, true);
    edit.setNumber(path, 1.5);
    edit.remove(path);
    (void)edit.serialise();
    return 0;
}
