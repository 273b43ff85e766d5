#pragma once
// A tab control whose pages cover the whole control, tab strip included, as
// the design's sub-tab controls expect: their fields are placed in control
// coordinates, below a tab strip that is drawn over the page.
#include <QTabWidget>

namespace desk {

class OverlayTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit OverlayTabWidget(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void coverWithPages();
};

}  // namespace desk
