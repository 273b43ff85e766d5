#pragma once
// The standard buttons of the desk's dialogs and message boxes (OK, Cancel,
// Yes, No, ...) in Chinese, as the rest of the window is, whatever language
// the system runs in and whether or not Qt's own translations are installed.
#include <QTranslator>

namespace desk {

class ChineseButtons : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};

// Installs one for the application's life (call once the application object
// exists).
void install_chinese_buttons();

}  // namespace desk
