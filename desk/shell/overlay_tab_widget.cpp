/*
 * Keeps the tab control's page stack stretched over the whole control with the tab strip raised
 * above it, so pages start at the control's top-left corner beneath the strip.
 */
#include "desk/shell/overlay_tab_widget.h"

#include <QEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

namespace desk {

OverlayTabWidget::OverlayTabWidget(QWidget* parent) : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, [this] { coverWithPages(); });
}

void OverlayTabWidget::coverWithPages()
{
    if (auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
        stack->setGeometry(rect());
    tabBar()->raise();
}

void OverlayTabWidget::resizeEvent(QResizeEvent* event)
{
    QTabWidget::resizeEvent(event);
    coverWithPages();
}

void OverlayTabWidget::showEvent(QShowEvent* event)
{
    QTabWidget::showEvent(event);
    coverWithPages();
}

bool OverlayTabWidget::event(QEvent* event)
{
    const bool handled = QTabWidget::event(event);
    // QTabWidget lays the stack out again on these events, so the cover is reapplied after its own
    // handling.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange)
        coverWithPages();
    return handled;
}

}  // namespace desk
