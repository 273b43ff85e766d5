/*
 * Builds and tests addresses against the configured host of a kind. config::host is looked up at
 * each call, and an empty host makes on_host false. on_host matches only at the start of the
 * address once the scheme is removed.
 */
#include "desk/browser/endpoints.h"

#include "config/hosts.h"

namespace desk::endpoints {

std::string encode_nested(std::string_view address)
{
    std::string out;
    // Reserves twice the length; each escaped character takes three bytes, so the string may still
    // grow.
    out.reserve(address.size() * 2);
    for (char c : address) {
        switch (c) {
        case ':': out += "%3A"; break;
        case '/': out += "%2F"; break;
        case '?': out += "%3F"; break;
        case '=': out += "%3D"; break;
        case '%': out += "%25"; break;
        default: out += c;
        }
    }
    return out;
}

std::string https(std::string_view kind, std::string_view pathAndQuery)
{
    return "https://" + config::host(kind) + std::string(pathAndQuery);
}

std::string without_scheme(const std::string& url)
{
    const auto at = url.find("://");
    return at == std::string::npos ? url : url.substr(at + 3);
}

bool on_host(const std::string& url, std::string_view kind)
{
    const std::string host = config::host(kind);
    if (host.empty())
        return false;
    const std::string rest = without_scheme(url);
    return rest.rfind(host, 0) == 0 && (rest.size() == host.size() || rest[host.size()] == '/' ||
                                        rest[host.size()] == '?' || rest[host.size()] == '#');
}

}  // namespace desk::endpoints
