// The baseline of the desk benchmark: a bare Qt program with a window of the
// desk's size holding four QtWebEngine views of the desk's browser sizes,
// each with a disk profile of its own, loading the same four start pages
// from an in-process sandbox, as the desk's --sandbox mode does. It writes
// "loaded <platform>" to stderr when each view's first page has loaded.
#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/hosts.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "sandbox.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: desk_bare_browsers PROFILE_DIR\n");
        return 2;
    }
    const QString profileDir = QString::fromLocal8Bit(argv[1]);

    sandbox::Sandbox sites;
    if (!sites.start({})) {
        std::fprintf(stderr, "sandbox: %s\n", sites.error().c_str());
        return 1;
    }
    config::setHosts(sites.hostMap());
    std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
    flags += " --ignore-certificate-errors-spki-list=" + sites.spkiSha256();
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);

    QApplication app(argc, argv);
    QWidget window;
    window.setGeometry(50, 50, 974, 684);

    struct View {
        const char* name;
        std::string url;
        int width;
        int height;
    };
    const View views[] = {{"pdd", desk::endpoints::pdd_mobile_home(), 430, 596},
                          {"jd", desk::endpoints::jd_home(), 958, 324},
                          {"taobao", desk::endpoints::taobao_web_home(), 958, 324},
                          {"1688", desk::endpoints::a1688_search_home(), 958, 324}};
    for (const View& v : views) {
        auto* profile = new QWebEngineProfile(QString::fromLatin1(v.name), &window);
        profile->setPersistentStoragePath(profileDir + "/" + QString::fromLatin1(v.name));
        profile->setCachePath(profileDir + "/" + QString::fromLatin1(v.name) + "/cache");
        auto* view = new QWebEngineView(&window);
        view->setPage(new QWebEnginePage(profile, view));
        view->setGeometry(0, 0, v.width, v.height);
        QObject::connect(view, &QWebEngineView::loadFinished, view, [name = v.name, done = false](bool) mutable {
            if (done)
                return;
            done = true;
            std::fprintf(stderr, "loaded %s\n", name);
            std::fflush(stderr);
        });
        view->load(QUrl(QString::fromStdString(v.url)));
    }
    window.show();
    return app.exec();
}
