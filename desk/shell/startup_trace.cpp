#include "desk/shell/startup_trace.h"

#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "desk/shell/main_window.h"

namespace desk {

namespace {

const char* platformName(Platform p)
{
    switch (p) {
    case Platform::Pdd: return "pdd";
    case Platform::Jd: return "jd";
    case Platform::Taobao: return "taobao";
    case Platform::A1688: return "1688";
    }
    return "?";
}

}  // namespace

void trace_first_loads(MainWindow& window, BrowserModule& module)
{
    const char* wanted = std::getenv("TARNWICK_TRACE_STARTUP");
    if (!wanted || !*wanted)
        return;
    for (Platform p : {Platform::Pdd, Platform::Jd, Platform::Taobao, Platform::A1688}) {
        auto* host = static_cast<QWidget*>(module.FirstChildWindow(window.containerHandle(p)));
        if (!host)
            continue;
        auto* view = qobject_cast<QWebEngineView*>(host);
        if (!view)
            view = host->findChild<QWebEngineView*>();
        if (!view)
            continue;
        auto done = std::make_shared<bool>(false);
        QObject::connect(view, &QWebEngineView::loadFinished, view, [view, p, done](bool) {
            // Blank pages the module may load first to find the page's target do not count.
            const QString scheme = view->url().scheme();
            if (*done || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return;
            *done = true;
            std::fprintf(stderr, "loaded %s\n", platformName(p));
            std::fflush(stderr);
        });
    }
}

}  // namespace desk
