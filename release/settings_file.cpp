/*
 * Reads and rewrites one key of a Windows-style INI file without disturbing the rest. The file is
 * read as raw bytes and split into lines that keep their own endings, and locate finds the first
 * matching section and the first matching key inside it. read_ini_value returns that key's value;
 * write_ini_value edits, inserts or appends one line and writes the file back through a temporary
 * file and a rename.
 */
#include "release/settings_file.h"

#include "support/text.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#include <unistd.h>

namespace release {
namespace {

// Joining every text with its ending gives back the original bytes, which is how untouched lines
// keep their exact bytes when the file is written back.
struct Line {
    std::string text;    // without its ending
    std::string ending;  // "\r\n", "\n", "\r" or "" for the last line
};

// A "\r\n" pair is one ending, and a lone "\r" or "\n" is one each: "a\r\nb\rc" gives "a" with
// "\r\n", "b" with "\r" and "c" with none. Empty input gives no lines, and a trailing newline adds
// no empty line.
std::vector<Line> split_lines(const std::string& bytes)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({bytes.substr(pos), ""});
            break;
        }
        std::size_t next = end + 1;
        if (bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n')
            ++next;
        lines.push_back({bytes.substr(pos, end - pos), bytes.substr(end, next - end)});
        pos = next;
    }
    return lines;
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// ASCII letters match in any case; a GBK double-byte character matches only
// itself, so its trail byte is never folded.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 0x81 && i + 1 < a.size()) {
            if (ca != cb || a[i + 1] != b[i + 1])
                return false;
            ++i;
            continue;
        }
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(ca) != lower(cb))
            return false;
    }
    return true;
}

// "[name]" gives name; anything else gives nothing.
bool section_name(const std::string& line, std::string& name)
{
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    // Text after the first "]" is ignored, so "[a] ; note" gives "a"; a line with "[" but no "]"
    // is not a section.
    const auto close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = trim(std::string_view(t).substr(1, close - 1));
    return true;
}

// Lines starting with ";" or "#" after trimming are comments; the name ends at the first "=", so
// "a = b=c" gives name "a" and value "b=c".
bool key_line(const std::string& line, std::string& name, std::string& value)
{
    const std::string t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#')
        return false;
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    name = trim(std::string_view(t).substr(0, eq));
    value = trim(std::string_view(t).substr(eq + 1));
    return true;
}

bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

// Locates [section] and, inside it, the key. Indices are -1 when missing;
// `last_in_section` is the last non-blank line of the section.
struct Found {
    long section = -1;
    long key = -1;
    long last_in_section = -1;
};

// Only the first section with a matching name is searched, and the next header after it ends the
// scan, so a later section of the same name is never seen. The first matching key wins.
// last_in_section starts at the header, so for an empty section a new key goes straight after it.
Found locate(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Found f;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name, value;
        if (section_name(lines[i].text, name)) {
            if (inside)
                break;  // the first matching section is the one used
            inside = same_name(name, section);
            if (inside) {
                f.section = static_cast<long>(i);
                f.last_in_section = static_cast<long>(i);
            }
            continue;
        }
        if (!inside)
            continue;
        if (!trim(lines[i].text).empty())
            f.last_in_section = static_cast<long>(i);
        if (f.key < 0 && key_line(lines[i].text, name, value) && same_name(name, key))
            f.key = static_cast<long>(i);
    }
    return f;
}

// Added lines copy the first ending found in the file; "\r\n" when no line has one, as in an empty
// or one-line file.
std::string usual_ending(const std::vector<Line>& lines)
{
    for (const auto& l : lines)
        if (!l.ending.empty())
            return l.ending;
    return "\r\n";
}

}  // namespace

std::string settings_section() { return support::toGbk("服务器配置"); }
std::string settings_key() { return support::toGbk("配置"); }

// Trailing slashes of the run directory are dropped, except a lone "/", and one separator joins
// the parts: "/opt/app/" with "\\Quillan_Align.ini" gives "/opt/app/Quillan_Align.ini".
std::string run_path(std::string_view run_dir, std::string_view literal)
{
    std::string path(run_dir);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string rest(literal);
    for (auto& c : rest)
        if (c == '\\')
            c = '/';
    if (!rest.empty() && rest.front() != '/')
        path += '/';
    return path + rest;
}

std::string settings_path(std::string_view run_dir) { return run_path(run_dir, "\\Quillan_Align.ini"); }

std::string read_ini_value(const std::string& path, std::string_view section, std::string_view key)
{
    std::string bytes;
    if (!read_file(path, bytes))
        return {};
    const auto lines = split_lines(bytes);
    const Found f = locate(lines, section, key);
    if (f.key < 0)
        return {};
    std::string name, value;
    key_line(lines[static_cast<std::size_t>(f.key)].text, name, value);
    // Windows drops one pair of surrounding quotes.
    if (value.size() >= 2 &&
        ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
        value = value.substr(1, value.size() - 2);
    return value;
}

bool write_ini_value(const std::string& path, std::string_view section, std::string_view key, std::string_view value)
{
    std::string bytes;
    read_file(path, bytes);  // a missing file starts empty
    auto lines = split_lines(bytes);
    const std::string eol = usual_ending(lines);
    const Found f = locate(lines, section, key);
    // The key keeps the caller's spelling; replacing an existing line drops its old spelling and
    // spacing.
    const std::string entry = std::string(key) + "=" + std::string(value);

    if (f.key >= 0) {
        lines[static_cast<std::size_t>(f.key)].text = entry;
    } else if (f.section >= 0) {
        // The entry goes after the section's last non-blank line, so blank lines before the next
        // section stay after it; a last line without an ending gets one first so the entry starts
        // its own line.
        auto at = static_cast<std::size_t>(f.last_in_section);
        if (lines[at].ending.empty())
            lines[at].ending = eol;
        lines.insert(lines.begin() + static_cast<long>(at) + 1, Line{entry, eol});
    } else {
        if (!lines.empty() && lines.back().ending.empty())
            lines.back().ending = eol;
        lines.push_back({"[" + std::string(section) + "]", eol});
        lines.push_back({entry, eol});
    }

    std::string out;
    for (const auto& l : lines)
        out += l.text + l.ending;

    // The temporary file sits beside the target so the rename replaces it in one step, and the
    // process id keeps two processes apart. The inner block closes the stream before the rename.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        if (!o)
            return false;
        o.write(out.data(), static_cast<std::streamsize>(out.size()));
        o.flush();
        if (!o) {
            o.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    // On failure the temporary file is removed and the old file stays as it was.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::string read_account(std::string_view run_dir)
{
    return read_ini_value(settings_path(run_dir), settings_section(), settings_key());
}

bool write_account(std::string_view run_dir, std::string_view value)
{
    return write_ini_value(settings_path(run_dir), settings_section(), settings_key(), value);
}

}  // namespace release
