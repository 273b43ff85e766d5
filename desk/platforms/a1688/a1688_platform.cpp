/*
 * Describes 1688 to the desk. It registers default host names and builds search, login and product
 * addresses from the configured hosts. It decides which captured responses feed a run and which
 * reader reads them. It also assembles the PlatformInfo descriptor and the page layout that tie
 * control design names to handlers. The capture patterns are rebuilt from configuration on each
 * call, not cached. The login state is kept only in the login button's caption.
 */
#include "desk/platforms/a1688/a1688_platform.h"

#include "config/hosts.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/login_state.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
// Its login goes through the Taobao login host.
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/json.h"
#include "support/text.h"

namespace desk {

namespace {

// Control texts are compared and set in GBK, so the UTF-8 literals pass through here first.
std::string gbk(const char* utf8) { return support::toGbk(utf8); }

bool contains(const std::string& url, const std::string& pattern) { return url.find(pattern) != std::string::npos; }

// Offer-list and shop-data responses count only while a run is on, but a verification report is
// flagged either way. The run patterns are tested first, so while running an address matching both
// would count as run data.
CaptureAnswer captureRequest(const std::string& url, bool running)
{
    const auto p = A1688CapturePatterns::fromConfig();
    if (contains(url, p.premiumOffers) && running)
        return CaptureAnswer::ForRun;
    if (contains(url, p.shopData) && running)
        return CaptureAnswer::ForRun;
    if (contains(url, p.verification))
        return CaptureAnswer::Verification;
    return CaptureAnswer::None;
}

// Kind 0 (premium offer list) and kind 1 (shop data) match bodyForReader. -1 means no reader, and
// it is always -1 when not running; the bool is left untouched.
int readerKind(const std::string& url, bool running, bool&)
{
    if (!running)
        return -1;
    const auto p = A1688CapturePatterns::fromConfig();
    if (contains(url, p.premiumOffers))
        return 0;
    if (contains(url, p.shopData))
        return 1;
    return -1;
}

// Only kind 0 bodies are re-wrapped from the script callback into JSON; an empty result means no
// valid JSON came out. Other kinds pass through as received.
std::string bodyForReader(int kind, const std::string& body)
{
    return kind == 0 ? rewrap_premium_offer_list(body) : body;
}

std::vector<ControlDefault> pageDefaults()
{
    return {{"编辑框_延时_1688", "3000"},       {"编辑框_店铺ID_1688", "shop1480697891346"},
            {"按钮_开始监听_1688", "开始采集"}, {"按钮_停止监听_1688", "停止采集", false},
            {"按钮_导出数据_1688", "导出数据"}, {"按钮_清空数据_1688", "清空数据"},
            {k1688LoginButton, "用户登录"},     {"按钮_返回首页_1688", "返回首页"}};
}

std::string productLink(std::string_view productId)
{
    std::string link;
    link.reserve(64 + productId.size());
    link.append("https://").append(config::host(config::kind::a1688_offer_detail)).append("/offer/");
    link.append(productId).append(".html");
    return link;
}

std::string searchAddress(const std::string& keywordUtf8)
{
    return endpoints::https(config::kind::a1688_search, "/page.html?keywords=" + support::percentEncode(keywordUtf8));
}

bool isLoginAddress(const std::string& url)
{
    // The Taobao login host counts too, since the 1688 login chain in a1688_login_page starts
    // there.
    return endpoints::on_host(url, config::kind::a1688_login) || endpoints::on_host(url, config::kind::taobao_login);
}

}  // namespace

namespace endpoints {
std::string a1688_search_home() { return https(config::kind::a1688_search, "/"); }

std::string a1688_login_page()
{
    // Built from the inside out; each inner address is encoded once more than
    // the one around it, so C ends up encoded three times.
    const std::string c = https(config::kind::a1688_main_web, "/?spm=a2615.2177701.wp_pc_common_header.0");
    const std::string b = https(config::kind::a1688_login, "/member/marketSigninJump.htm?Done=") + encode_nested(c);
    const std::string a = https(config::kind::a1688_login, "/member/jump.htm?target=") + encode_nested(b);
    // The style and from parameters sit outside the encoded redirect, so they belong to the Taobao
    // address itself.
    return https(config::kind::taobao_login, "/?redirect_url=") + encode_nested(a) + "&style=tao_custom&from=1688web";
}

std::string a1688_landing_page() { return https(config::kind::a1688_landing, "/"); }
}  // namespace endpoints

A1688CapturePatterns A1688CapturePatterns::fromConfig()
{
    // The patterns are premium offers on the search-data host, shop data on the H5 host, then the
    // verification report. The last has no scheme and starts with ".", so it matches any subdomain
    // of the main domain.
    return {"https://" + config::host(config::kind::a1688_search_data) + "/data/ajax/get_premium_offer_list.json",
            "https://" + config::host(config::kind::a1688_h5) + "/h5/mtop.1688.shop.data.get/1.0/?jsv=",
            "." + config::host(config::kind::a1688_main_domain) +
                "/page/offerlist.htm/_____tmd_____/report?x5secdata="};
}

std::string rewrap_premium_offer_list(const std::string& body)
{
    // For body cb({"data":{"a":1}}), the text between the markers is "a":1}. The end marker took
    // the outer brace, so one "}" is added back, giving {"data":{"a":1}}.
    const std::string inner = support::textBetween(body, "({\"data\":{", "})");
    std::string json = "{\"data\":{" + inner + "}";
    support::JsonDocument document(support::TextEncoding::Utf8);
    // The parse only checks the text: the JSON string, not the document, is returned.
    if (!document.parse(json))
        return {};
    return json;
}

std::string a1688_cookie_path(const DeskState& desk)
{
    // The saved login of the account the platform's browser uses now.
    return account_login_path(desk.runDir, "cookie_1688.txt", desk.of(Platform::A1688).account().folder);
}

void a1688_login_or_logout(DeskState& desk)
{
    PageState& page = desk.of(Platform::A1688).page;
    // The caption "用户登录" means logged out, so a click opens the login chain and flips the caption.
    // Any other caption is taken as logged in.
    if (page.text(k1688LoginButton) == gbk("用户登录")) {
        loadUrl(desk.currentBrowser(), endpoints::a1688_login_page());
        page.setText(k1688LoginButton, gbk("退出登录"));
    } else {
        // Logging out empties the current account's cookie file before sending the browser to the
        // landing page.
        write_cookie_file(a1688_cookie_path(desk), {});
        log_line(page, gbk("退出登录成功"));
        loadUrl(desk.currentBrowser(), endpoints::a1688_landing_page());
        page.setText(k1688LoginButton, gbk("用户登录"));
    }
}

PlatformInfo a1688_platform()
{
    config::addDefaultHosts({{std::string(config::kind::a1688_search), "p4psearch.1688.com"},
                             {std::string(config::kind::a1688_search_data), "data.p4psearch.1688.com"},
                             {std::string(config::kind::a1688_h5), "h5api.m.1688.com"},
                             {std::string(config::kind::a1688_main_domain), "1688.com"},
                             {std::string(config::kind::a1688_main_web), "www.1688.com"},
                             {std::string(config::kind::a1688_login), "login.1688.com"},
                             {std::string(config::kind::a1688_landing), "www.1688.com"},
                             {std::string(config::kind::a1688_offer_detail), "detail.1688.com"},
                             {std::string(config::kind::a1688_shop_domain), "1688.com"}});
    using A = ColumnAlign;
    PlatformInfo info{
        .platform = Platform::A1688,
        .name = "1688",
        .englishName = "1688",
        .label = "1688",
        .pageTitle = "1688",
        .controls = {.startButton = "按钮_开始监听_1688",
                     .stopButton = "按钮_停止监听_1688",
                     .modeTab = "选择夹_1688采集选择",
                     .delayField = "编辑框_延时_1688",
                     .shopField = "编辑框_店铺ID_1688",
                     .exportButton = "按钮_导出数据_1688",
                     .clearButton = "按钮_清空数据_1688",
                     .homeButton = "按钮_返回首页_1688",
                     .logBox = "编辑框_日志输出_1688",
                     .productList = "超级列表框_商品信息_1688",
                     .browserContainer = "外形框_浏览器容器_1688"},
        .columns = {{{"ID", 50, A::Left},
                     {"商品标题", 200, A::Centre},
                     {"商品ID", 100, A::Centre},
                     {"价格", 80, A::Centre},
                     {"销量/销售金额", 100, A::Centre},
                     {"店铺ID", 100, A::Centre}}},
        .pageDefaults = pageDefaults,
        .productLink = productLink,
        .exportOnGuiThread = true,
        .browser = {endpoints::a1688_search_home, "1688", 0, "", 0},
        .lookedUpOnce = false,
        .loginButtons = {{k1688LoginButton, a1688_login_or_logout}},
        .searchAddress = searchAddress,
        .isLoginAddress = isLoginAddress,
        .captureRequest = captureRequest,
        .readerKind = readerKind,
        .bodyForReader = bodyForReader,
        // The flag goes up first: the shop's first page answers at once.
        .run = {.flagUpFirst = true,
                .shopPagesKept = true,
                .quietLimitMs = [](std::int64_t delay) -> std::int64_t { return 2 * (7 * delay + 3000) + 15000; },
                .commandExample = "--platform 1688 --keyword 保温杯 --pages 3 --on-verification wait --wait-lock 600 "
                                  "--out cups.csv"},
    };
    return info;
}

PageLayout a1688_page_layout()
{
    using K = PageWidget::Kind;
    return {{"单选框_1688_关键词", {557, 17, 146, 24}, "1688采集(关键词/整店)", 3},
            {{K::Container, "外形框_浏览器容器_1688", {2, 4, 958, 324}},
             {K::List, "超级列表框_商品信息_1688", {2, 336, 584, 264}},
             {K::ModeTabs, "选择夹_1688采集选择", {592, 331, 368, 69}},
             {K::Edit, "编辑框_延时_1688", {58, 29, 302, 30}, 0, "延时："},
             {K::Edit, "编辑框_店铺ID_1688", {60, 29, 300, 30}, 1, "店铺ID："},
             {K::Button, "按钮_开始监听_1688", {593, 403, 80, 30}},
             {K::Button, "按钮_停止监听_1688", {688, 403, 80, 30}},
             {K::Button, "按钮_导出数据_1688", {780, 403, 80, 30}},
             {K::Button, "按钮_清空数据_1688", {879, 403, 80, 30}},
             {K::Button, k1688LoginButton, {592, 437, 368, 30}},
             {K::Log, "编辑框_日志输出_1688", {592, 474, 368, 80}},
             {K::Button, "按钮_返回首页_1688", {592, 558, 368, 40}}}};
}

}  // namespace desk
