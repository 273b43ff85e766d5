#pragma once
// Reading the sandbox catalogues in the end-to-end tests.
#include <cstddef>
#include <string>

#include "sandbox.h"
#include "tests/common/log_messages.h"

namespace e2e {

// A catalogue value as the readers take it: strings as they are, numbers as
// JSON writes them, empty when missing or null.
inline std::string text(const sandbox::Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return {};
    const auto& v = object[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The entry of a catalogue list whose `key` reads as `value`; an empty object
// when there is none.
inline const sandbox::Json& findEntry(const sandbox::Json& list, const char* key, const std::string& value)
{
    for (const auto& entry : list)
        if (text(entry, key) == value)
            return entry;
    static const sandbox::Json none = sandbox::Json::object();
    return none;
}

using test_support::tally;

}  // namespace e2e
