#pragma once
// Host names of every endpoint the programs reach. Defaults are the real
// hosts; each platform adds the kinds and defaults of its own hosts
// (desk/platforms/<platform>/), a file "hosts.ini" beside the program
// (lines "kind=host[:port]") overrides them, and the sandbox installs its
// own map.
#include <map>
#include <string>
#include <string_view>

namespace config {

namespace kind {
inline constexpr std::string_view time_source = "time_source";
inline constexpr std::string_view release_server = "release_server";  // empty: no release step
}  // namespace kind

// The host for a kind; empty for an unknown kind. Thread-safe.
std::string host(std::string_view kind);

// Replaces single hosts (the sandbox and tests use this).
void setHost(std::string_view kind, std::string value);
void setHosts(const std::map<std::string, std::string>& hosts);

// Reads "kind=host" lines; '#' starts a comment. Returns false when the file
// cannot be read. Unknown kinds are kept too.
bool loadHostsFile(const std::string& path);

// Adds default hosts (a platform's, at program start): they join the
// defaults resetHosts goes back to, and apply now unless the kind is set.
void addDefaultHosts(const std::map<std::string, std::string>& hosts);

// Back to the built-in defaults.
void resetHosts();

}  // namespace config
