#include "desk/cli/platform_addresses.h"

#include "config/hosts.h"
#include "desk/browser/endpoints.h"
#include "support/text.h"

namespace desk::cli {

namespace {

std::string https(std::string_view kind, const std::string& pathAndQuery)
{
    return "https://" + config::host(kind) + pathAndQuery;
}

// The address with its scheme's "https://" or "http://" cut off.
std::string withoutScheme(const std::string& url)
{
    const auto at = url.find("://");
    return at == std::string::npos ? url : url.substr(at + 3);
}

bool onHost(const std::string& url, std::string_view kind)
{
    const std::string host = config::host(kind);
    if (host.empty())
        return false;
    const std::string rest = withoutScheme(url);
    return rest.rfind(host, 0) == 0 && (rest.size() == host.size() || rest[host.size()] == '/' ||
                                        rest[host.size()] == '?' || rest[host.size()] == '#');
}

}  // namespace

std::string search_address(Platform platform, const std::string& keywordUtf8)
{
    const std::string k = support::percentEncode(keywordUtf8);
    switch (platform) {
    case Platform::Pdd:
        return https(config::kind::pdd_mobile, "/search_result.html?search_key=" + k);
    case Platform::Jd:
        return https(config::kind::jd_search, "/Search?keyword=" + k + "&enc=utf-8");
    case Platform::Taobao:
        return https(config::kind::taobao_search, "/search?q=" + k);
    case Platform::A1688:
        return https(config::kind::a1688_search, "/page.html?keywords=" + k);
    }
    return {};
}

std::string start_address(Platform platform)
{
    switch (platform) {
    case Platform::Pdd:
        return endpoints::pdd_mobile_home();
    case Platform::Jd:
        return endpoints::jd_home();
    case Platform::Taobao:
        return endpoints::taobao_web_home();
    case Platform::A1688:
        return endpoints::a1688_search_home();
    }
    return {};
}

bool is_login_address(Platform platform, const std::string& url)
{
    switch (platform) {
    case Platform::Pdd: {
        const std::string rest = withoutScheme(url);
        const std::string login = config::host(config::kind::pdd_mobile) + "/login.html";
        return rest.rfind(login, 0) == 0;
    }
    case Platform::Jd:
        return onHost(url, config::kind::jd_login);
    case Platform::Taobao:
        return onHost(url, config::kind::taobao_login);
    case Platform::A1688:
        // The 1688 login goes through the Taobao login host.
        return onHost(url, config::kind::a1688_login) || onHost(url, config::kind::taobao_login);
    }
    return false;
}

}  // namespace desk::cli
