#include "desk/browser/endpoints.h"

#include "config/hosts.h"

namespace desk::endpoints {

namespace {

std::string https(std::string_view kind, std::string_view pathAndQuery)
{
    return "https://" + config::host(kind) + std::string(pathAndQuery);
}

}  // namespace

std::string encode_nested(std::string_view address)
{
    std::string out;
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

std::string pdd_mobile_home() { return https(config::kind::pdd_mobile, "/"); }
std::string pdd_mobile_home_bare() { return https(config::kind::pdd_mobile, ""); }
std::string pdd_login_page() { return https(config::kind::pdd_mobile, "/login.html"); }
std::string jd_home() { return https(config::kind::jd_main, "/"); }
std::string taobao_web_home() { return https(config::kind::taobao_main_web, "/"); }
std::string taobao_home() { return https(config::kind::taobao_main, "/"); }

std::string taobao_login_page()
{
    return https(config::kind::taobao_login, "/member/login.jhtml?f=top&redirectURL=") +
           encode_nested(taobao_web_home());
}

std::string a1688_search_home() { return https(config::kind::a1688_search, "/"); }

std::string a1688_login_page()
{
    // Built from the inside out; each inner address is encoded once more than
    // the one around it, so C ends up encoded three times.
    const std::string c = https(config::kind::a1688_main_web, "/?spm=a2615.2177701.wp_pc_common_header.0");
    const std::string b = https(config::kind::a1688_login, "/member/marketSigninJump.htm?Done=") + encode_nested(c);
    const std::string a = https(config::kind::a1688_login, "/member/jump.htm?target=") + encode_nested(b);
    return https(config::kind::taobao_login, "/?redirect_url=") + encode_nested(a) +
           "&style=tao_custom&from=1688web";
}

std::string a1688_landing_page() { return https(config::kind::a1688_landing, "/"); }

}  // namespace desk::endpoints
