#pragma once
// One status line on each platform page, over the foot of its log (the
// page's own controls stay where they are). Several owners share it: each
// defines a part once (its own label, style and design name) and sets its
// text for one page or for all; the parts that have something to say are
// shown side by side, split by "|", and the line hides when none has.
// A part too long for its share is cut with "…" and shown whole in its tip.
// While the line shows, the log's text ends above it, so its newest line
// stays in sight.
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <vector>

#include "desk/core/platform_info.h"

class QFrame;
class QLabel;
class QPlainTextEdit;

namespace desk {

class MainWindow;

class PageStatusLine : public QObject {
    Q_OBJECT
public:
    // The window's line, made on first use (it lives as long as the window).
    static PageStatusLine& of(MainWindow& window);

    // Defines a part after the ones defined before (a second call for the
    // same owner does nothing). `designName` names its label on every page.
    void definePart(const QString& owner, const QString& designName, const QString& styleSheet = {});
    // An owner's text on one page, or on every page; empty: nothing to say.
    void setPart(Platform p, const QString& owner, const QString& text);
    void setPart(const QString& owner, const QString& text);

    // What a page's line says: its parts with text, joined by "  |  ".
    QString text(Platform p) const;

private:
    explicit PageStatusLine(MainWindow& window);
    struct Page {
        QPointer<QFrame> line;
        QPointer<QPlainTextEdit> log;
        std::map<QString, QPointer<QLabel>> parts;
        std::vector<QPointer<QLabel>> bars;  // before the second part on, in order
    };
    void relayout(Page& page);

    std::vector<Page> pages_;  // by platform
    std::vector<QString> owners_;
};

}  // namespace desk
