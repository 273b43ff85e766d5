/*
 * Describes Pinduoduo to the desk. pdd_platform registers the default hosts and builds the
 * PlatformInfo descriptor, whose function fields (page defaults, product link, search address,
 * login check, capture answer and reader kind) point at the helpers here; pdd_page_layout places
 * the page's widgets. The capture helpers rebuild PddCapturePatterns from the configured mobile
 * host on every call, so a host change counts from the next address checked. The login buttons
 * work through the cookie file under the run directory: logout writes it empty, restore reads it
 * into the current browser's cookie store, and save writes the store's text back.
 */
#include "desk/platforms/pdd/pdd_platform.h"

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/login_state.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "support/text.h"

namespace desk {

namespace {

// Control texts are compared and logged in GBK, so every UTF-8 literal that is shown or compared
// goes through this conversion first.
std::string gbk(const char* utf8) { return support::toGbk(utf8); }

// Plain case-sensitive substring test anywhere in the address; an empty pattern matches every
// address.
bool contains(const std::string& url, const std::string& pattern) { return url.find(pattern) != std::string::npos; }

// Search and shop goods responses are captured only while a run is going, but the verification
// page is flagged whatever the run state. The checks run in order, so an address that matches
// several patterns gets the first answer.
CaptureAnswer captureRequest(const std::string& url, bool running)
{
    const auto p = PddCapturePatterns::fromConfig();
    if (contains(url, p.search) && running)
        return CaptureAnswer::ForRun;
    if (contains(url, p.shopGoods) && running)
        return CaptureAnswer::ForRun;
    if (contains(url, p.verification))
        return CaptureAnswer::Verification;
    return CaptureAnswer::None;
}

// Maps a captured address to the kind read_data_response takes: 1 for shop goods, 0 for search,
// and -1 for anything else or when no run is going. Shop goods is tested before search, the
// reverse of captureRequest's order. The `always` flag is never set here.
int readerKind(const std::string& url, bool running, bool&)
{
    if (!running)
        return -1;
    const auto p = PddCapturePatterns::fromConfig();
    if (contains(url, p.shopGoods))
        return 1;
    if (contains(url, p.search))
        return 0;
    return -1;
}

// Initial texts of the page's controls, keyed by design name: a delay of 5000 and a sample shop
// id, which is the same id the command example uses. Only the stop button's entry carries a third
// member, false.
std::vector<ControlDefault> pageDefaults()
{
    return {
        {"编辑框_延时", "5000"},         {"编辑框_店铺ID_拼多多", "600102267"}, {kPddLoginButton, "登录"},
        {kPddRestoreButton, "上次登录"}, {"按钮_开始监听", "开始采集"},         {"按钮_停止监听", "停止采集", false},
        {"按钮_导出数据", "导出数据"},   {"按钮_清空数据", "清空数据"},         {"按钮_返回首页", "返回首页"}};
}

std::string productLink(std::string_view productId)
{
    std::string link;
    link.reserve(64 + productId.size());
    link.append("https://").append(config::host(config::kind::pdd_goods)).append("/goods.html?goods_id=");
    link.append(productId);
    return link;
}

// The UTF-8 keyword is percent-encoded, so spaces and Chinese characters reach the search_key
// parameter intact.
std::string searchAddress(const std::string& keywordUtf8)
{
    return endpoints::https(config::kind::pdd_mobile,
                            "/search_result.html?search_key=" + support::percentEncode(keywordUtf8));
}

// After the scheme is removed, rfind at position 0 acts as a prefix test. It matches <mobile
// host>/login.html followed by any query, but not the same path on another host or further down a
// path.
bool isLoginAddress(const std::string& url)
{
    const std::string login = config::host(config::kind::pdd_mobile) + "/login.html";
    return endpoints::without_scheme(url).rfind(login, 0) == 0;
}

}  // namespace

namespace endpoints {
std::string pdd_mobile_home() { return https(config::kind::pdd_mobile, "/"); }
// Has no trailing slash; pdd_login_or_logout loads this form after a logout.
std::string pdd_mobile_home_bare() { return https(config::kind::pdd_mobile, ""); }
std::string pdd_login_page() { return https(config::kind::pdd_mobile, "/login.html"); }
}  // namespace endpoints

// Each pattern is the mobile host plus a path prefix and the first query key. Because they are
// matched as substrings of the full address, the scheme plays no part. The values follow the
// struct's member order: search, shop goods, verification.
PddCapturePatterns PddCapturePatterns::fromConfig()
{
    const std::string mobile = config::host(config::kind::pdd_mobile);
    return {mobile + "/proxy/api/search?pdduid=", mobile + "/proxy/api/api/turing/mall/query_cat_goods?pdduid=",
            mobile + "/psnl_verification.html?VerifyAuthToken="};
}

std::string pdd_cookie_path(const DeskState& desk)
{
    // The saved login of the account the platform's browser uses now.
    return account_login_path(desk.runDir, "cookie.txt", desk.of(Platform::Pdd).account().folder);
}

// Chooses by the login button's current label. The first label loads the login page and switches
// to the second label. The second label empties the saved cookie file, logs a line, loads the bare
// home page and switches back. Any other label does nothing. The label changes as soon as the load
// is asked for, not when the login actually happens.
void pdd_login_or_logout(DeskState& desk)
{
    PageState& page = desk.of(Platform::Pdd).page;
    const std::string text = page.text(kPddLoginButton);
    if (text == gbk("登录")) {
        loadUrl(desk.currentBrowser(), endpoints::pdd_login_page());
        page.setText(kPddLoginButton, gbk("退出登录"));
    } else if (text == gbk("退出登录")) {
        // Empty content leaves a file that holds no cookie, so a later restore logs its failure
        // line and loads nothing.
        write_cookie_file(pdd_cookie_path(desk), {});
        log_line(page, gbk("登录状态已清楚"));
        loadUrl(desk.currentBrowser(), endpoints::pdd_mobile_home_bare());
        page.setText(kPddLoginButton, gbk("登录"));
    }
}

// Needs a cookie in the file, a cookie store on the current browser, and SetCookieText accepting
// the text. If any one of these fails, only the failure line is logged.
void restore_pdd_login(DeskState& desk)
{
    const std::string text = read_cookie_file(pdd_cookie_path(desk));
    CookieStoreRef store = desk.currentCookieStore();
    // A file without a cookie restores nothing: no page is loaded for it.
    if (!holds_no_cookie(text) && store && store->SetCookieText(text)) {
        loadUrl(desk.currentBrowser(), endpoints::pdd_mobile_home());
        log_line(desk.of(Platform::Pdd).page, gbk("本地登录成功"));
    } else {
        log_line(desk.of(Platform::Pdd).page, gbk("本地登录失败"));
    }
}

// Reads the current store's cookies for the mobile home address; the read blocks, which is why
// this runs beside a run rather than on the GUI thread.
void save_pdd_login(DeskState& desk)
{
    CookieStoreRef store = desk.currentCookieStore();
    // Empty text means the cookies could not be read (no browser, no answer,
    // a time-out): the login saved earlier stays as it is.
    const std::string text =
        store ? store->GetCookieText(endpoints::pdd_mobile_home()).value_or(std::string()) : std::string();
    // An empty read and a failed write log the same failure line. In both cases the earlier file
    // is not replaced by empty text.
    if (text.empty() || !write_cookie_file(pdd_cookie_path(desk), text)) {
        log_line(desk.of(Platform::Pdd).page, gbk("登录状态保存失败"));
        return;
    }
    log_line(desk.of(Platform::Pdd).page, gbk("登录状态保存成功"));
}

// The extension sits in the Pinduoduo platform state; its mutex lets the capture receiver set
// has_more while the shop run loop reads it.
PddPageExtension& pdd_extension(DeskState& desk) { return desk.of(Platform::Pdd).extension<PddPageExtension>(); }

// Adds the default hosts before the descriptor is built, so each later host lookup by the helpers
// finds a value. Both kinds default to the same host but can be configured separately.
PlatformInfo pdd_platform()
{
    config::addDefaultHosts({{std::string(config::kind::pdd_mobile), "mobile.yangkeduo.com"},
                             {std::string(config::kind::pdd_goods), "mobile.yangkeduo.com"}});
    using A = ColumnAlign;
    // quietLimitMs allows three delays, each padded by 500 ms, plus 15000: at the default delay of
    // 5000 that is 3 * 5500 + 15000 = 31500 ms. Run fields not named here keep their defaults.
    PlatformInfo info{
        .platform = Platform::Pdd,
        .name = "pdd",
        .englishName = "Pinduoduo",
        .label = "拼多多",
        .pageTitle = "拼多多采集",
        .controls = {.startButton = "按钮_开始监听",
                     .stopButton = "按钮_停止监听",
                     .modeTab = "选择夹_拼多多采集选择",
                     .delayField = "编辑框_延时",
                     .shopField = "编辑框_店铺ID_拼多多",
                     .exportButton = "按钮_导出数据",
                     .clearButton = "按钮_清空数据",
                     .homeButton = "按钮_返回首页",
                     .logBox = "编辑框_日志输出",
                     .productList = "超级列表框_商品信息",
                     .browserContainer = "外形框_浏览器容器_拼多多"},
        .columns = {{{"ID", 50, A::Left},
                     {"商品标题", 200, A::Centre},
                     {"商品ID", 100, A::Centre},
                     {"价格", 50, A::Centre},
                     {"销量", 50, A::Centre},
                     {"店铺ID", 100, A::Centre}}},
        .pageDefaults = pageDefaults,
        .productLink = productLink,
        .exportOnGuiThread = false,
        // The phone-emulated browser (its tag asks the handler for the emulation).
        .browser = {endpoints::pdd_mobile_home, "pdd", 430, "拼多多AAAAA", kPhoneBrowserTag},
        .lookedUpOnce = false,
        .loginButtons = {{kPddLoginButton, pdd_login_or_logout}, {kPddRestoreButton, restore_pdd_login}},
        .searchAddress = searchAddress,
        .isLoginAddress = isLoginAddress,
        .captureRequest = captureRequest,
        .readerKind = readerKind,
        // Its runs read what the phone page the user is on brings, save the
        // login beside them, and end when the platform says there is no more.
        .run = {.flagUpWithVerificationReset = true,
                .keywordTargetFromCurrentBrowser = true,
                .loginSavedBesideRun = true,
                .stop = RunStop::FlagFirst,
                .shopRunEndsItself = false,
                .quietLimitMs = [](std::int64_t delay) -> std::int64_t { return 3 * (delay + 500) + 15000; },
                .commandExample = "--platform pdd --shop 600102267 --out /data/pdd-600102267.csv"},
    };
    return info;
}

// Window coordinates: the 350-wide browser container sits on the left, and the right column starts
// at x 360 with the list, the mode tabs, a row of six 90-wide buttons at y 397, the log and the
// home button. The two edits carry 0 and 1 and a caption.
PageLayout pdd_page_layout()
{
    using K = PageWidget::Kind;
    return {{"单选框_拼多多_关键词", {189, 17, 168, 24}, "采集拼多多(关键词/整店)", 1},
            {{K::Container, "外形框_浏览器容器_拼多多", {2, 4, 350, 596}},
             {K::List, "超级列表框_商品信息", {360, 8, 600, 312}},
             {K::ModeTabs, "选择夹_拼多多采集选择", {360, 328, 600, 64}},
             {K::Edit, "编辑框_延时", {54, 28, 538, 30}, 0, "延时："},
             {K::Edit, "编辑框_店铺ID_拼多多", {60, 29, 532, 30}, 1, "店铺ID："},
             {K::Button, kPddLoginButton, {360, 397, 90, 30}},
             {K::Button, kPddRestoreButton, {461, 397, 90, 30}},
             {K::Button, "按钮_开始监听", {562, 397, 90, 30}},
             {K::Button, "按钮_停止监听", {663, 397, 90, 30}},
             {K::Button, "按钮_导出数据", {764, 397, 90, 30}},
             {K::Button, "按钮_清空数据", {868, 397, 90, 30}},
             {K::Log, "编辑框_日志输出", {360, 432, 600, 120}},
             {K::Button, "按钮_返回首页", {360, 556, 600, 40}}}};
}

}  // namespace desk
