#include "desk/shell/font_warm_up.h"

#include <QFontMetrics>
#include <QString>

namespace desk {

FontWarmUp::FontWarmUp(const QFont& font)
    : thread_([font] {
          // Han characters, Latin and digits, as on the window's pages.
          const QFontMetrics metrics(font);
          (void)metrics.horizontalAdvance(QStringLiteral("拼多多京东淘宝采集开始停止 Abc 123"));
      })
{}

FontWarmUp::~FontWarmUp() { wait(); }

void FontWarmUp::wait()
{
    if (thread_.joinable())
        thread_.join();
}

}  // namespace desk
