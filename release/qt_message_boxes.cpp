/*
 * Shows a MessageBoxes question as a modal Qt dialog and maps the button that was pressed to an
 * Answer.
 */
#include "release/qt_message_boxes.h"

#include "support/text.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace release {

MessageBoxes::Answer QtMessageBoxes::show(const std::string& text, const std::string& title, Buttons buttons)
{
    // QPointer becomes null once the parent is destroyed, and the box then opens without a parent.
    QMessageBox box(parent_.data());
    // Texts reach this class in the desk's GBK encoding and are turned into UTF-8 for QString.
    box.setText(QString::fromStdString(support::toUtf8(text)));
    box.setWindowTitle(title.empty() ? QCoreApplication::applicationName()
                                     : QString::fromStdString(support::toUtf8(title)));
    if (buttons == Buttons::ok_cancel)
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    // Any way of closing other than Ok, including the window's close button, counts as cancel.
    return box.exec() == QMessageBox::Ok ? Answer::ok : Answer::cancel;
}

}  // namespace release
