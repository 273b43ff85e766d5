#include "desk/team/team_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "support/text.h"

namespace desk::team {
namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
        ++at;
    return s.substr(at);
}

bool isUuid(const std::string& s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

std::string newUuid()
{
    std::random_device random;
    unsigned char b[16];
    for (auto& byte : b)
        byte = static_cast<unsigned char>(random() & 0xff);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

support::Result<std::string> readSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return support::failure("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written in full under a temporary name, then given its name only if no
// other process gave it one first (link refuses an existing name).
support::Result<bool> writeOnce(const std::string& path, const std::string& text)
{
    std::string pattern = path + ".XXXXXX";  // a name of its own for every writer
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return support::failure("cannot write " + path + ": " + std::strerror(errno));
    const std::string temporary = pattern;
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return support::failure("cannot write " + path + ": " + std::strerror(writeErrno));
    }
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int linkErrno = errno;
    ::unlink(temporary.c_str());
    if (linked == 0)
        return true;
    if (linkErrno == EEXIST)
        return false;
    return support::failure("cannot write " + path + ": " + std::strerror(linkErrno));
}

void replaceAll(std::string& text, const std::string& secret)
{
    if (secret.empty())
        return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

}  // namespace

support::Result<std::string> desk_id(const std::string& dataDir)
{
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    const std::string path = (std::filesystem::path(dataDir) / desk_id_file).string();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::filesystem::exists(path, ec)) {
            auto text = readSmallFile(path);
            if (!text)
                return support::failure(text.error());
            const std::string id = trimmed(*text);
            if (!isUuid(id))
                return support::failure(path + " does not hold a desk id; restore it or remove it to give this "
                                               "data directory a new id");
            return id;
        }
        const auto made = writeOnce(path, newUuid() + "\n");
        if (!made)
            return support::failure(made.error());
        // Made here, or by another process a moment before: read it back.
    }
    return support::failure("cannot keep a desk id in " + path);
}

support::Result<std::string> team_db_address(const std::string& dataDir, const std::string& fromCommandLine)
{
    if (!fromCommandLine.empty())
        return fromCommandLine;
    if (const char* env = std::getenv("TARNWICK_TEAM_DB"); env && *env)
        return std::string(env);
    const std::string path = (std::filesystem::path(dataDir) / team_db_file).string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::string();
    auto text = readSmallFile(path);
    if (!text)
        return support::failure(text.error());
    return trimmed(*text);
}

support::Result<void> save_team_db(const std::string& dataDir, const std::string& url)
{
    const std::string path = (std::filesystem::path(dataDir) / team_db_file).string();
    if (url.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return support::failure("cannot remove " + path + ": " + std::strerror(errno));
        return support::ok();
    }
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    // Made readable by its owner only before the address is in it, whatever
    // the umask, and tightened when it was already there.
    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());  // made 0600
    if (fd < 0)
        return support::failure("cannot write " + path + ": " + std::strerror(errno));
    const std::string temporary = pattern;
    const std::string text = url + "\n";
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = written ? errno : writeErrno;
        ::unlink(temporary.c_str());
        return support::failure("cannot write " + path + ": " + std::strerror(why));
    }
    return support::ok();
}

std::string without_password(std::string text, std::string_view url)
{
    std::vector<std::string> secrets;
    // postgresql://user:password@host...: the password ends at the last '@'
    // before the path.
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::string_view rest = url.substr(scheme + 3);
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view user = authority.substr(0, at);
            if (const auto colon = user.find(':'); colon != std::string_view::npos)
                secrets.emplace_back(user.substr(colon + 1));
        }
        // ...?password=... (or any key spelled so).
        if (const auto query = rest.find('?'); query != std::string_view::npos) {
            std::string_view params = rest.substr(query + 1);
            while (!params.empty()) {
                const auto amp = params.find('&');
                const std::string_view param = params.substr(0, amp);
                if (param.starts_with("password="))
                    secrets.emplace_back(param.substr(9));
                params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
            }
        }
    }
    if (const char* env = std::getenv("PGPASSWORD"); env && *env)
        secrets.emplace_back(env);
    const std::size_t written = secrets.size();
    for (std::size_t i = 0; i < written; ++i)
        secrets.push_back(support::percentDecode(secrets[i]));
    // Longest first, so that a password holding another is taken whole.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets)
        replaceAll(text, secret);
    return text;
}

std::string desk_name()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "desk";
    return name;
}

}  // namespace desk::team
