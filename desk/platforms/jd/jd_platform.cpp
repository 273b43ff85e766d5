/*
 * Describes JD to the desk: its default hosts, the addresses built from them, its control names
 * and defaults, its list columns, its run settings and its page layout. jd_platform hands all of
 * these out as one PlatformInfo. Its control names match the widget names in jd_page_layout and in
 * the page defaults, so renaming one means renaming all. The sort choices feed the descriptor, the
 * sort box and the scraper's sort number from a single list.
 */
#include "desk/platforms/jd/jd_platform.h"

#include "config/hosts.h"
#include "desk/browser/endpoints.h"
#include "support/text.h"

namespace desk {

namespace {

// JD captures no requests: every answer is None and the reader kind is -1, because its products
// are read by page scripts.
CaptureAnswer captureRequest(const std::string&, bool) { return CaptureAnswer::None; }

int readerKind(const std::string&, bool, bool&) { return -1; }

std::vector<ControlDefault> pageDefaults()
{
    // The sort box starts on the first sort choice's text, and only the stop button's entry
    // carries a third value, false.
    return {{"编辑框_延时_京东", "5000"},
            {"编辑框_店铺ID", "1000086749"},
            {kJdSortBox, jd_sort_choices().front().text},
            {"按钮_开始监听_京东", "开始采集"},
            {"按钮_停止监听_京东", "停止采集", false},
            {"按钮_导出数据_京东", "导出数据"},
            {"按钮_清空数据_清空", "清空数据"},
            {"按钮_返回首页1", "返回首页"}};
}

std::string productLink(std::string_view productId)
{
    std::string link;
    link.reserve(64 + productId.size());
    link.append("http://").append(config::host(config::kind::jd_item)).append("/");
    link.append(productId).append(".html");
    return link;
}

std::string searchAddress(const std::string& keywordUtf8)
{
    // The keyword is percent-encoded so it stays one query value, and enc=utf-8 names the encoding
    // of that UTF-8 text.
    return endpoints::https(config::kind::jd_search,
                            "/Search?keyword=" + support::percentEncode(keywordUtf8) + "&enc=utf-8");
}

bool isLoginAddress(const std::string& url) { return endpoints::on_host(url, config::kind::jd_login); }

}  // namespace

namespace endpoints {
std::string jd_home() { return https(config::kind::jd_main, "/"); }
}  // namespace endpoints

const std::vector<SortChoice>& jd_sort_choices()
{
    // Built once. The list's order is the sort box's index order. The number goes into the shop
    // search address, and the last field is the command line's --sort name, as in the command
    // example below.
    static const std::vector<SortChoice> choices = {{"店铺筛选-综合", 0, "overall"},
                                                    {"店铺筛选-销量", 5, "sales"},
                                                    {"店铺筛选-价格", 4, "price"},
                                                    {"店铺筛选-评论数", 2, "reviews"},
                                                    {"店铺筛选-新品", 1, "new"}};
    return choices;
}

PlatformInfo jd_platform()
{
    // Registers the default host for each of the five JD host kinds on every call.
    config::addDefaultHosts({{std::string(config::kind::jd_main), "www.jd.com"},
                             {std::string(config::kind::jd_item), "item.jd.com"},
                             {std::string(config::kind::jd_shop), "mall.jd.com"},
                             {std::string(config::kind::jd_search), "search.jd.com"},
                             {std::string(config::kind::jd_login), "passport.jd.com"}});
    using A = ColumnAlign;
    // quietLimitMs grows with the delay: a 3000 ms delay gives 3 * (9000 + 500) + 15000 = 43500
    // ms.
    PlatformInfo info{
        .platform = Platform::Jd,
        .name = "jd",
        .englishName = "JD",
        .label = "京东",
        .pageTitle = "京东采集",
        .controls = {.startButton = "按钮_开始监听_京东",
                     .stopButton = "按钮_停止监听_京东",
                     .modeTab = "选择夹_京东采集选择",
                     .delayField = "编辑框_延时_京东",
                     .shopField = "编辑框_店铺ID",
                     .exportButton = "按钮_导出数据_京东",
                     .clearButton = "按钮_清空数据_清空",
                     .homeButton = "按钮_返回首页1",
                     .logBox = "编辑框_日志输出_京东",
                     .productList = "超级列表框_商品信息_京东",
                     .browserContainer = "外形框_浏览器容器_京东",
                     .sortBox = kJdSortBox},
        .columns = {{{"ID", 50, A::Left},
                     {"商品标题", 200, A::Centre},
                     {"商品ID", 100, A::Centre},
                     {"价格", 80, A::Centre},
                     {"评价", 50, A::Centre},
                     {"店铺ID", 100, A::Centre}}},
        .pageDefaults = pageDefaults,
        .productLink = productLink,
        .exportOnGuiThread = false,
        .browser = {endpoints::jd_home, "jd", 0, "", 0},
        // Its browser is looked up once, on the first entering of any page.
        .lookedUpOnce = true,
        .loginButtons = {},
        .searchAddress = searchAddress,
        .isLoginAddress = isLoginAddress,
        .captureRequest = captureRequest,
        .readerKind = readerKind,
        // The shop run tells its page count; the flag is the run's own.
        .run = {.stop = RunStop::KeepFlag,
                .pagesToldByShopRun = true,
                .quietLimitMs = [](std::int64_t delay) -> std::int64_t { return 3 * (3 * delay + 500) + 15000; },
                .shopNotFound = "the JD shop's app id was not found",
                .commandExample = "--platform jd --shop 1000086749 --sort sales --delay 3000 --out jd.csv --append"},
        .sortChoices = jd_sort_choices(),
    };
    return info;
}

PageLayout jd_page_layout()
{
    using K = PageWidget::Kind;
    std::vector<std::pair<const char*, int>> sorts;
    // The sort box's items come from the same choices, so an item's index and number match
    // jd_sort_choices and sort_number.
    for (const auto& choice : jd_sort_choices())
        sorts.emplace_back(choice.text, choice.number);
    // The delay field is on mode tab 0, and the shop id field and sort box are on tab 1; the other
    // widgets sit on the page itself.
    return {{"单选框_京东_关键词", {380, 17, 153, 24}, "采集京东(关键词/整店)", 2},
            {{K::Container, "外形框_浏览器容器_京东", {2, 4, 958, 324}},
             {K::List, "超级列表框_商品信息_京东", {2, 336, 584, 264}},
             {K::ModeTabs, "选择夹_京东采集选择", {592, 331, 368, 69}},
             {K::Edit, "编辑框_延时_京东", {58, 29, 302, 30}, 0, "延时："},
             {K::Edit, "编辑框_店铺ID", {60, 29, 124, 30}, 1, "店铺ID："},
             {K::Choice, kJdSortBox, {193, 32, 168, 20}, 1, nullptr, sorts},
             {K::Button, "按钮_开始监听_京东", {593, 405, 80, 30}},
             {K::Button, "按钮_停止监听_京东", {688, 405, 80, 30}},
             {K::Button, "按钮_导出数据_京东", {783, 405, 80, 30}},
             {K::Button, "按钮_清空数据_清空", {879, 405, 80, 30}},
             {K::Log, "编辑框_日志输出_京东", {592, 440, 368, 112}},
             {K::Button, "按钮_返回首页1", {592, 559, 368, 40}}}};
}

}  // namespace desk
