/*
 * Looks up named page scripts in the table that detail::pageScriptTable gives, optionally fills
 * their %key% tokens with escaped values, and lists the script names. An unknown name gives an
 * empty script, so the filled form then has nothing to replace.
 */
#include "desk/platforms/page_scripts.h"

#include "support/text.h"

namespace desk::detail {
const std::map<std::string_view, std::string_view>& pageScriptTable();
}

namespace desk {
namespace {

// A host name from the settings must not be able to end the string literal
// it is placed in and run as script.
std::string escapeForJsString(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // '<' becomes \x3c, so no literal '<' (as in a closing script tag) reaches the script
        // text.
        case '<': out += "\\x3c"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string page_script(std::string_view name)
{
    const auto& table = detail::pageScriptTable();
    const auto it = table.find(name);
    return it == table.end() ? std::string() : std::string(it->second);
}

std::string page_script(std::string_view name, const std::map<std::string, std::string>& values)
{
    std::string text = page_script(name);
    for (const auto& [key, value] : values) {
        const std::string token = "%" + key + "%";
        const std::string replacement = escapeForJsString(value);
        // Searching resumes after the inserted text, so a value that itself contains the token is
        // not replaced again and the loop ends.
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + replacement.size()))
            text.replace(at, token.size(), replacement);
    }
    return text;
}

std::vector<std::string> page_script_names()
{
    std::vector<std::string> names;
    // std::map iterates in key order, so the names come out sorted.
    for (const auto& entry : detail::pageScriptTable())
        names.emplace_back(entry.first);
    return names;
}

}  // namespace desk
