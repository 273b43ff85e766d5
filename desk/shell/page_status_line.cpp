/*
 * Keeps one strip per platform page over the foot of its log and lets several owners put text
 * parts on it. of() finds or makes the single instance, which the window owns. definePart adds a
 * label to every strip, and setPart stores text and calls relayout. relayout decides which labels,
 * separators and strips show, and pads the log so its text ends above the strip. Parts appear in
 * the order their owners were defined.
 */
#include "desk/shell/page_status_line.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QStyleOption>

#include <algorithm>

#include "desk/shell/main_window.h"

namespace desk {

namespace {

// Height of the strip in pixels; relayout also pads the bottom of the log by this much.
constexpr int kHeight = 20;
const char* const kSeparator = "  |  ";

// A label that cuts its text with "…" where its share of the line ends,
// keeping text() whole.
class PartLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum width of 0 lets the layout squeeze the label below its text's width, so long text
    // is elided instead of widening the strip.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Paints the background and frame as QLabel would, then draws the text elided to the contents
    // width minus the margin on both sides. text() itself stays whole, which text(Platform) and
    // the tooltip rely on.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
        drawFrame(&painter);
        const QRect room = contentsRect().adjusted(margin(), 0, -margin(), 0);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
};

}  // namespace

PageStatusLine& PageStatusLine::of(MainWindow& window)
{
    // Searching the direct children by object name means repeated calls return the same instance.
    if (auto* line = window.findChild<PageStatusLine*>(QStringLiteral("页面状态行"), Qt::FindDirectChildrenOnly))
        return *line;
    return *new PageStatusLine(window);
}

PageStatusLine::PageStatusLine(MainWindow& window) : QObject(&window)
{
    setObjectName(QStringLiteral("页面状态行"));
    for (const auto& info : platform_infos()) {
        Page page;
        auto* log = window.findChild<QPlainTextEdit*>(QString::fromUtf8(info.controls.logBox));
        // A page whose log is not found keeps a Page with null pointers, so pages_ stays indexed
        // by platform; definePart skips it and setPart finds no part there.
        if (log) {
            const QRect at = log->geometry();
            auto* line = new QFrame(log->parentWidget());
            line->setObjectName(QStringLiteral("栏_页面状态"));
            // The strip sits in the log's parent, not in a layout, placed over the last kHeight
            // pixels of the log's geometry.
            line->setGeometry(at.x(), at.y() + at.height() - kHeight, at.width(), kHeight);
            line->setAutoFillBackground(true);
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            line->hide();
            page.line = line;
            page.log = log;
        }
        pages_.push_back(std::move(page));
    }
}

void PageStatusLine::definePart(const QString& owner, const QString& designName, const QString& styleSheet)
{
    if (std::find(owners_.begin(), owners_.end(), owner) != owners_.end())
        return;
    owners_.push_back(owner);
    for (Page& page : pages_) {
        if (!page.line)
            continue;
        auto* layout = page.line->layout();
        // Separators go before the second and later parts, so bars[i-1] belongs to owners_[i].
        if (owners_.size() > 1) {
            auto* bar = new QLabel(QString::fromUtf8(kSeparator), page.line);
            bar->hide();
            layout->addWidget(bar);
            page.bars.emplace_back(bar);
        }
        auto* part = new PartLabel(page.line);
        part->setObjectName(designName);
        part->setStyleSheet(styleSheet.isEmpty() ? QStringLiteral("padding-left: 4px;") : styleSheet);
        part->setWordWrap(false);
        part->hide();
        layout->addWidget(part);
        page.parts[owner] = part;
    }
}

void PageStatusLine::setPart(Platform p, const QString& owner, const QString& text)
{
    const auto at = static_cast<std::size_t>(p);
    if (at >= pages_.size())
        return;
    Page& page = pages_[at];
    const auto part = page.parts.find(owner);
    if (part == page.parts.end() || !part->second)
        return;
    part->second->setText(text);
    part->second->setToolTip(text);
    relayout(page);
}

void PageStatusLine::setPart(const QString& owner, const QString& text)
{
    for (const auto& info : platform_infos())
        setPart(info.platform, owner, text);
}

QString PageStatusLine::text(Platform p) const
{
    const auto at = static_cast<std::size_t>(p);
    QStringList said;
    if (at < pages_.size())
        for (const QString& owner : owners_) {
            const auto part = pages_[at].parts.find(owner);
            if (part != pages_[at].parts.end() && part->second && !part->second->text().isEmpty())
                said << part->second->text();
        }
    return said.join(QString::fromUtf8(kSeparator));
}

void PageStatusLine::relayout(Page& page)
{
    // A bar stands before every shown part but the first.
    bool shownBefore = false;
    // Example: owners A, B and C have the texts "", "x" and "y". A hides. Bar 0 hides because
    // nothing showed before B, and B shows. Bar 1 and C show, so the strip reads "x | y".
    for (std::size_t i = 0; i < owners_.size(); ++i) {
        QLabel* part = page.parts[owners_[i]];
        const bool shown = part && !part->text().isEmpty();
        if (i > 0 && page.bars[i - 1])
            page.bars[i - 1]->setVisible(shown && shownBefore);
        if (part)
            part->setVisible(shown);
        shownBefore = shownBefore || shown;
    }
    page.line->setVisible(shownBefore);
    // Raised so that the strip, a sibling of the log, paints above it.
    if (shownBefore)
        page.line->raise();
    const QString logStyle =
        shownBefore ? QStringLiteral("QPlainTextEdit { padding-bottom: %1px; }").arg(kHeight) : QString();
    // Comparing first keeps repeated setPart calls from resetting the style sheet and forcing a
    // new layout each time.
    if (page.log && page.log->styleSheet() != logStyle) {
        page.log->setStyleSheet(logStyle);
        // The text area takes the new padding at its next layout: now.
        QResizeEvent resized(page.log->size(), page.log->size());
        QCoreApplication::sendEvent(page.log, &resized);
    }
}

}  // namespace desk
