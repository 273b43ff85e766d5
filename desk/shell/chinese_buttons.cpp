/*
 * Supplies Chinese labels for Qt's standard dialog buttons through a translator installed once for
 * the application's life. translate answers only for the button context and an exact source match,
 * and gives an empty string otherwise.
 */
#include "desk/shell/chinese_buttons.h"

#include <QCoreApplication>

#include <cstring>

namespace desk {

namespace {

struct Text {
    const char* source;
    const char* chinese;
};

// The texts Qt asks for, in this context, when it labels a standard button.
constexpr const char* kContext = "QPlatformTheme";
// Sources must match Qt's texts exactly, mnemonic ampersands included.
constexpr Text kButtons[] = {
    {"OK", "确定"},
    {"Save", "保存"},
    {"Save All", "全部保存"},
    {"Open", "打开"},
    {"&Yes", "是"},
    {"Yes to &All", "全部是"},
    {"&No", "否"},
    {"N&o to All", "全部否"},
    {"Abort", "中止"},
    {"Retry", "重试"},
    {"Ignore", "忽略"},
    {"Close", "关闭"},
    {"Cancel", "取消"},
    {"Discard", "放弃"},
    {"Help", "帮助"},
    {"Apply", "应用"},
    {"Reset", "重置"},
    {"Restore Defaults", "恢复默认"},
};

}  // namespace

QString ChineseButtons::translate(const char* context, const char* sourceText, const char*, int) const
{
    if (!context || !sourceText || std::strcmp(context, kContext) != 0)
        return {};
    for (const Text& t : kButtons)
        if (std::strcmp(sourceText, t.source) == 0)
            return QString::fromUtf8(t.chinese);
    return {};
}

void install_chinese_buttons()
{
    static ChineseButtons buttons;
    QCoreApplication::installTranslator(&buttons);
}

}  // namespace desk
