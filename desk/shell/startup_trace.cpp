#include "desk/shell/startup_trace.h"

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "desk/core/platform_info.h"
#include "desk/shell/main_window.h"

namespace desk {

void trace_first_loads(MainWindow& window, BrowserModule& module)
{
    const char* wanted = std::getenv("TARNWICK_TRACE_STARTUP");
    if (!wanted || !*wanted)
        return;
    for (const auto& info : platform_infos()) {
        const Platform p = info.platform;
        auto* host = static_cast<QWidget*>(module.FirstChildWindow(window.containerHandle(p)));
        if (!host)
            continue;
        auto* view = qobject_cast<QWebEngineView*>(host);
        if (!view)
            view = host->findChild<QWebEngineView*>();
        if (!view)
            continue;
        auto done = std::make_shared<bool>(false);
        QObject::connect(view, &QWebEngineView::loadFinished, view, [view, name = info.name, done](bool) {
            // Blank pages the module may load first to find the page's target do not count.
            const QString scheme = view->url().scheme();
            if (*done || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return;
            *done = true;
            // With its renderer's process id: the benchmark tells the start
            // pages' renderers from the DevTools channel's by it.
            std::fprintf(stderr, "loaded %s %lld\n", name, static_cast<long long>(view->page()->renderProcessPid()));
            std::fflush(stderr);
        });
    }
}

}  // namespace desk
