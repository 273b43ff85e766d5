#pragma once
// MessageBoxes as modal QMessageBox dialogs over a parent window.
#include "release/release_window.h"

#include <QPointer>
#include <QWidget>

namespace release {

class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    Answer show(const std::string& text, const std::string& title, Buttons buttons) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace release
