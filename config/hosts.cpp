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
        {std::string(kind::pdd_mobile), "mobile.yangkeduo.com"},
        {std::string(kind::pdd_goods), "mobile.yangkeduo.com"},
        {std::string(kind::jd_main), "www.jd.com"},
        {std::string(kind::jd_item), "item.jd.com"},
        {std::string(kind::jd_shop), "mall.jd.com"},
        {std::string(kind::jd_search), "search.jd.com"},
        {std::string(kind::jd_login), "passport.jd.com"},
        {std::string(kind::taobao_main_web), "www.taobao.com"},
        {std::string(kind::taobao_main), "taobao.com"},
        {std::string(kind::taobao_login), "login.taobao.com"},
        {std::string(kind::taobao_search), "s.taobao.com"},
        {std::string(kind::taobao_item), "item.taobao.com"},
        {std::string(kind::taobao_store), "store.taobao.com"},
        {std::string(kind::taobao_h5), "h5api.m.taobao.com"},
        {std::string(kind::taobao_ad_click), "click.simba.taobao.com"},
        {std::string(kind::a1688_search), "p4psearch.1688.com"},
        {std::string(kind::a1688_search_data), "data.p4psearch.1688.com"},
        {std::string(kind::a1688_h5), "h5api.m.1688.com"},
        {std::string(kind::a1688_main_domain), "1688.com"},
        {std::string(kind::a1688_main_web), "www.1688.com"},
        {std::string(kind::a1688_login), "login.1688.com"},
        {std::string(kind::a1688_landing), "www.1688.com"},
        {std::string(kind::a1688_offer_detail), "detail.1688.com"},
        {std::string(kind::a1688_shop_domain), "1688.com"},
    };
}

std::mutex mutex;
std::map<std::string, std::string, std::less<>>& table()
{
    static auto hosts = defaults();
    return hosts;
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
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
        read[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    setHosts(read);
    return true;
}

void resetHosts()
{
    std::lock_guard lock(mutex);
    table() = defaults();
}

}  // namespace config
