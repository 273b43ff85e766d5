#include "desk/core/page_defaults.h"

#include "config/hosts.h"
#include "support/text.h"

namespace desk {

namespace {

struct Default {
    const char* control;
    std::string text;  // UTF-8
    bool enabled = true;
};

std::vector<Default> defaultsOf(Platform p)
{
    switch (p) {
    case Platform::Pdd:
        return {{"编辑框_延时", "5000"},
                {"编辑框_店铺ID_拼多多", "600102267"},
                {"按钮_登录或退出", "登录"},
                {"按钮_本地登录", "上次登录"},
                {"按钮_开始监听", "开始采集"},
                {"按钮_停止监听", "停止采集", false},
                {"按钮_导出数据", "导出数据"},
                {"按钮_清空数据", "清空数据"},
                {"按钮_返回首页", "返回首页"}};
    case Platform::Jd:
        return {{"编辑框_延时_京东", "5000"},
                {"编辑框_店铺ID", "1000086749"},
                {kJdSortBox, jd_sort_choices().front().text},
                {"按钮_开始监听_京东", "开始采集"},
                {"按钮_停止监听_京东", "停止采集", false},
                {"按钮_导出数据_京东", "导出数据"},
                {"按钮_清空数据_清空", "清空数据"},
                {"按钮_返回首页1", "返回首页"}};
    case Platform::Taobao:
        return {{"编辑框_延时_淘宝", "10000"},
                {"编辑框_店铺ID_淘宝", "https://" + config::host(config::kind::taobao_item) + "/item.htm?id=726679175879"},
                {"按钮_开始监听_淘宝", "开始采集"},
                {"按钮_停止监听_淘宝", "停止采集", false},
                {"按钮_导出数据_淘宝", "导出数据"},
                {"按钮_清空数据_淘宝", "清空数据"},
                {"按钮_登录或退出_淘宝", "用户登录"},
                {"按钮_淘宝首页", "淘宝首页"},
                {"按钮_返回首页_淘宝", "返回首页"}};
    case Platform::A1688:
        return {{"编辑框_延时_1688", "3000"},
                {"编辑框_店铺ID_1688", "shop1480697891346"},
                {"按钮_开始监听_1688", "开始采集"},
                {"按钮_停止监听_1688", "停止采集", false},
                {"按钮_导出数据_1688", "导出数据"},
                {"按钮_清空数据_1688", "清空数据"},
                {"按钮_登录或退出_1688", "用户登录"},
                {"按钮_返回首页_1688", "返回首页"}};
    }
    return {};
}

}  // namespace

const std::vector<JdSortChoice>& jd_sort_choices()
{
    static const std::vector<JdSortChoice> choices = {
        {"店铺筛选-综合", 0}, {"店铺筛选-销量", 5}, {"店铺筛选-价格", 4}, {"店铺筛选-评论数", 2}, {"店铺筛选-新品", 1}};
    return choices;
}

void init_page_defaults(PageState& page)
{
    for (const auto& d : defaultsOf(page.platform())) {
        page.setText(d.control, support::toGbk(d.text));
        page.setEnabled(d.control, d.enabled);
    }
}

void init_page_defaults(DeskState& desk)
{
    for (auto& p : desk.platforms)
        init_page_defaults(p.page);
}

}  // namespace desk
