/*
 * Describes Taobao to the desk. taobao_platform adds eight default hosts and returns the
 * descriptor whose function fields use the helpers here, and taobao_page_layout places the
 * widgets. Capture patterns are rebuilt from the configured hosts on every check: search paging
 * pages are captured whether or not a run is going, recommendation responses only during a run.
 * The two login-row buttons just load the login or home address into the Taobao platform browser.
 */
#include "desk/platforms/taobao/taobao_platform.h"

#include "config/hosts.h"
#include "desk/browser/endpoints.h"
#include "desk/core/desk_state.h"
#include "support/text.h"

namespace desk {

namespace {

bool contains(const std::string& url, const std::string& pattern) { return url.find(pattern) != std::string::npos; }

// Search paging answers Always, so it is captured even with no run going. It is tested before
// recommendation.
CaptureAnswer captureRequest(const std::string& url, bool running)
{
    const auto p = TaobaoCapturePatterns::fromConfig();
    if (contains(url, p.searchPaging))
        return CaptureAnswer::Always;
    if (contains(url, p.recommendation) && running)
        return CaptureAnswer::ForRun;
    return CaptureAnswer::None;
}

// Search paging is kind 1 and also sets `always`, marking it for reading outside runs.
// Recommendation is kind 0, and only while running. Otherwise `always` is left untouched, so the
// caller must set its initial value.
int readerKind(const std::string& url, bool running, bool& always)
{
    const auto p = TaobaoCapturePatterns::fromConfig();
    if (contains(url, p.searchPaging)) {
        always = true;
        return 1;
    }
    if (contains(url, p.recommendation) && running)
        return 0;
    return -1;
}

// The shop field defaults to an item link on the configured item host, since a Taobao shop run
// takes an item link of the shop (see shopTargetNote). The delay defaults to 10000.
std::vector<ControlDefault> pageDefaults()
{
    return {{"编辑框_延时_淘宝", "10000"},
            {"编辑框_店铺ID_淘宝", "https://" + config::host(config::kind::taobao_item) + "/item.htm?id=726679175879"},
            {"按钮_开始监听_淘宝", "开始采集"},
            {"按钮_停止监听_淘宝", "停止采集", false},
            {"按钮_导出数据_淘宝", "导出数据"},
            {"按钮_清空数据_淘宝", "清空数据"},
            {kTaobaoLoginButton, "用户登录"},
            {kTaobaoHomeButton, "淘宝首页"},
            {"按钮_返回首页_淘宝", "返回首页"}};
}

std::string productLink(std::string_view productId)
{
    std::string link;
    link.reserve(64 + productId.size());
    link.append("https://").append(config::host(config::kind::taobao_item)).append("/item.htm?id=");
    link.append(productId);
    return link;
}

// The keyword goes into q percent-encoded from UTF-8.
std::string searchAddress(const std::string& keywordUtf8)
{
    return endpoints::https(config::kind::taobao_search, "/search?q=" + support::percentEncode(keywordUtf8));
}

// Any address on the configured login host counts, whatever its path.
bool isLoginAddress(const std::string& url) { return endpoints::on_host(url, config::kind::taobao_login); }

}  // namespace

namespace endpoints {
std::string taobao_web_home() { return https(config::kind::taobao_main_web, "/"); }
std::string taobao_home() { return https(config::kind::taobao_main, "/"); }

// The www home address is passed through encode_nested before it is appended as the redirectURL
// value, so after login the browser is sent to the web home.
std::string taobao_login_page()
{
    return https(config::kind::taobao_login, "/member/login.jhtml?f=top&redirectURL=") +
           encode_nested(taobao_web_home());
}
}  // namespace endpoints

// The search pattern includes the https scheme, so it matches only https addresses. The h5 pattern
// starts at the host, fixes jsv=2.6.2 and ends at appKey=, so any app key matches, but a different
// jsv value does not.
TaobaoCapturePatterns TaobaoCapturePatterns::fromConfig()
{
    return {"https://" + config::host(config::kind::taobao_search) + "/search?data-key=s&data-value=",
            config::host(config::kind::taobao_h5) +
                "/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey="};
}

void taobao_login(DeskState& desk) { loadUrl(desk.of(Platform::Taobao).browser(), endpoints::taobao_login_page()); }

void taobao_home_page(DeskState& desk) { loadUrl(desk.of(Platform::Taobao).browser(), endpoints::taobao_home()); }

PlatformInfo taobao_platform()
{
    config::addDefaultHosts({{std::string(config::kind::taobao_main_web), "www.taobao.com"},
                             {std::string(config::kind::taobao_main), "taobao.com"},
                             {std::string(config::kind::taobao_login), "login.taobao.com"},
                             {std::string(config::kind::taobao_search), "s.taobao.com"},
                             {std::string(config::kind::taobao_item), "item.taobao.com"},
                             {std::string(config::kind::taobao_store), "store.taobao.com"},
                             {std::string(config::kind::taobao_h5), "h5api.m.taobao.com"},
                             {std::string(config::kind::taobao_ad_click), "click.simba.taobao.com"}});
    using A = ColumnAlign;
    // quietLimitMs adds no padding, unlike Pinduoduo: at the default delay of 10000 it gives 3 *
    // 10000 + 15000 = 45000 ms. Run fields not named here keep their defaults.
    PlatformInfo info{
        .platform = Platform::Taobao,
        .name = "taobao",
        .englishName = "Taobao",
        .label = "淘宝",
        .pageTitle = "淘宝",
        .controls = {.startButton = "按钮_开始监听_淘宝",
                     .stopButton = "按钮_停止监听_淘宝",
                     .modeTab = "选择夹_淘宝采集选择",
                     .delayField = "编辑框_延时_淘宝",
                     .shopField = "编辑框_店铺ID_淘宝",
                     .exportButton = "按钮_导出数据_淘宝",
                     .clearButton = "按钮_清空数据_淘宝",
                     .homeButton = "按钮_返回首页_淘宝",
                     .logBox = "编辑框_日志输出_淘宝",
                     .productList = "超级列表框_商品信息_淘宝",
                     .browserContainer = "外形框_浏览器容器_淘宝"},
        .columns = {{{"ID", 50, A::Left},
                     {"商品标题", 200, A::Centre},
                     {"商品ID", 100, A::Centre},
                     {"价格", 80, A::Centre},
                     {"销量", 80, A::Centre},
                     {"店铺ID", 100, A::Left}}},
        .pageDefaults = pageDefaults,
        .productLink = productLink,
        .exportOnGuiThread = true,
        .browser = {endpoints::taobao_web_home, "tb", 0, "", 0},
        .lookedUpOnce = false,
        .loginButtons = {{kTaobaoLoginButton, taobao_login}, {kTaobaoHomeButton, taobao_home_page}},
        .searchAddress = searchAddress,
        .isLoginAddress = isLoginAddress,
        .captureRequest = captureRequest,
        .readerKind = readerKind,
        .run = {.quietLimitMs = [](std::int64_t delay) -> std::int64_t { return 3 * delay + 15000; },
                .shopTargetNote = "an item link of the shop, or its appUid",
                .commandExample = "--platform taobao --keyword 连衣裙 --pages 5 --timeout 1800 --out dresses.csv"},
    };
    return info;
}

// Window coordinates: the browser spans the top (958 by 324), the list sits lower left, and the
// controls column starts near x 591, with four 80-wide run buttons at y 410 above the login and
// home pair.
PageLayout taobao_page_layout()
{
    using K = PageWidget::Kind;
    return {{"单选框_淘宝_关键词", {18, 17, 147, 24}, "采集淘宝(关键词/整店)", 0, true},
            {{K::Container, "外形框_浏览器容器_淘宝", {0, 8, 958, 324}},
             {K::List, "超级列表框_商品信息_淘宝", {1, 341, 584, 264}},
             {K::ModeTabs, "选择夹_淘宝采集选择", {591, 336, 368, 69}},
             {K::Edit, "编辑框_延时_淘宝", {58, 29, 303, 30}, 0, "延时："},
             {K::Edit, "编辑框_店铺ID_淘宝", {74, 29, 255, 30}, 1, "商品链接："},
             {K::Button, "按钮_开始监听_淘宝", {591, 410, 80, 30}},
             {K::Button, "按钮_停止监听_淘宝", {687, 410, 80, 30}},
             {K::Button, "按钮_导出数据_淘宝", {783, 410, 80, 30}},
             {K::Button, "按钮_清空数据_淘宝", {879, 410, 80, 30}},
             {K::Button, kTaobaoLoginButton, {593, 445, 175, 30}},
             {K::Button, kTaobaoHomeButton, {781, 445, 179, 30}},
             {K::Log, "编辑框_日志输出_淘宝", {591, 480, 368, 80}},
             {K::Button, "按钮_返回首页_淘宝", {589, 561, 371, 40}}}};
}

}  // namespace desk
