/*
 * Keeps one process-wide map from host kind to host, reached only under `mutex` by every public
 * function here (loadHostsFile through setHosts). On first use the map is built from the built-in
 * defaults merged with any platform defaults registered by addDefaultHosts. setHost, setHosts and
 * loadHostsFile then overwrite entries, and resetHosts rebuilds the map from the same merged
 * defaults.
 */
#include "config/hosts.h"

#include <fstream>
#include <mutex>

namespace config {
namespace {

std::map<std::string, std::string, std::less<>> defaults()
{
    return {
        {std::string(kind::time_source), "www.baidu.com"},
        {std::string(kind::release_server), ""},
    };
}

std::mutex mutex;
// The defaults added at start (the platforms' hosts).
std::map<std::string, std::string, std::less<>>& added()
{
    // Kept apart from the live table so that platform defaults survive resetHosts.
    static std::map<std::string, std::string, std::less<>> hosts;
    return hosts;
}
std::map<std::string, std::string, std::less<>> allDefaults()
{
    auto hosts = defaults();
    for (const auto& [k, v] : added())
        hosts[k] = v;
    return hosts;
}
std::map<std::string, std::string, std::less<>>& table()
{
    // Built once, on the first call; defaults registered after that reach the table only through
    // addDefaultHosts' try_emplace.
    static auto hosts = allDefaults();
    return hosts;
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    // Strips spaces, tabs and line ends at both ends, e.g. "  a = b \r" gives "a = b"; an
    // all-blank line gives empty text.
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string host(std::string_view k)
{
    std::lock_guard lock(mutex);
    auto& t = table();
    auto it = t.find(k);
    return it == t.end() ? std::string() : it->second;
}

void setHost(std::string_view k, std::string value)
{
    std::lock_guard lock(mutex);
    table()[std::string(k)] = std::move(value);
}

void setHosts(const std::map<std::string, std::string>& hosts)
{
    std::lock_guard lock(mutex);
    for (const auto& [k, v] : hosts)
        table()[k] = v;
}

bool loadHostsFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::map<std::string, std::string> read;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // A later line for the same kind wins, and "kind=" stores an empty host; lines without '='
        // are skipped.
        read[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    // Applied only after the whole file is read, so a read that stops partway still applies the
    // lines read so far.
    setHosts(read);
    return true;
}

void addDefaultHosts(const std::map<std::string, std::string>& hosts)
{
    std::lock_guard lock(mutex);
    auto& t = table();
    for (const auto& [k, v] : hosts) {
        added()[k] = v;
        // try_emplace leaves an entry that is already set, such as one from hosts.ini loaded
        // earlier, as it is.
        t.try_emplace(k, v);
    }
}

void resetHosts()
{
    std::lock_guard lock(mutex);
    table() = allDefaults();
}

}  // namespace config
