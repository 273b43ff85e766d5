// Fuzzes JsonDocument: parse, reads by a fuzzed path, member, serialise, and
// that written text reads back to the same text.
#include "support/json.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string path = in.ConsumeRandomLengthString(48);
    const std::string stored = in.ConsumeRandomLengthString(48);
    const std::string text = in.ConsumeRemainingBytesAsString();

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
    const std::string part = doc.member(path).serialise();
    const std::string whole = doc.serialise();

    // Written text parses back to the same written text, unless it held the
    // backslash mark U+2400 (which is written as a raw backslash).
    if (ok && text.find("2400") == std::string::npos) {
        support::JsonDocument again;
        again.parse(whole);
        if (again.serialise() != whole) std::abort();
    }
    (void)part;

    support::JsonDocument edit = doc;
    edit.setText(path, stored);
    edit.setText(path, stored, true);
    edit.append(path, stored, false, true);
    edit.setNumber(path, 1.5);
    edit.remove(path);
    (void)edit.serialise();
    return 0;
}
