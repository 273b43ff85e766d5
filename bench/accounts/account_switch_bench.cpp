// Switching a platform's browser to another account until its start page
// has loaded, against loading that start page in a browser that already has
// its profile. The account left keeps its browser aside, so switching back
// and forth between two accounts brings a browser back; going round three
// makes a new browser on every switch (the profiles exist already, as on a
// desk where the accounts have been used). Medians over the rounds; prints
// `ratio account switch: <x>` (back and forth / load), the same for a switch
// that makes a new browser, and the times.
//
//   account_switch_bench [--rounds N]
#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/hosts.h"
#include "desk/app/account_switch.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/module_startup.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/core/accounts.h"
#include "desk/core/serve_events.h"
#include "sandbox.h"

using namespace desk;
using Clock = std::chrono::steady_clock;

namespace {

bool serveUntil(const std::function<bool()>& done, int limitMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < end) {
        if (done())
            return true;
        serve_events_for(5);
    }
    return done();
}

bool loaded(const BrowserRef& b, const std::string& url)
{
    return b && currentUrl(b) == url && evaluateScript(b, "document.readyState") == "complete";
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));

    sandbox::Sandbox box;
    if (!box.start({})) {
        std::fprintf(stderr, "sandbox: %s\n", box.error().c_str());
        return 1;
    }
    config::setHosts(box.hostMap());
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --ignore-certificate-errors-spki-list=" + QByteArray::fromStdString(box.spkiSha256());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    qt::QtBrowserModule::prepareProcess();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    QTemporaryDir runDir;
    DeskState desk;
    desk.runDir = desk.dataDir = runDir.path().toStdString();
    const Platform platform = Platform::Jd;
    const std::string code = platform_info(platform).name;
    {
        auto book = AccountBook::load(desk.dataDir);
        if (!book || !book->add(code, "二号") || !book->add(code, "三号") || !book->save()) {
            std::fprintf(stderr, "cannot write the account list\n");
            return 1;
        }
    }
    qt::QtBrowserModule module;
    DeskNotificationHandler handler(desk);
    desk.module = &module;
    initialise_browser_module(module, &handler, desk.runDir);
    handler.setCookieStore(module.GetCookieStore());
    QWidget container;
    container.resize(1200, 900);
    container.show();
    const BrowserContainer place{&container, container.width(), container.height()};
    const std::string start = platform_info(platform).browser.startPage();

    auto switchTo = [&](const char* name) -> double {
        const auto t = Clock::now();
        if (!switch_platform_account(desk, platform, name, place))
            return -1;
        if (!serveUntil([&] { return loaded(desk.of(platform).browser(), start); }, 60000))
            return -1;
        return secondsSince(t);
    };
    auto reload = [&]() -> double {
        const BrowserRef b = desk.of(platform).browser();
        loadUrl(b, "about:blank");
        if (!serveUntil([&] { return currentUrl(b) == "about:blank"; }, 30000))
            return -1;
        const auto t = Clock::now();
        loadUrl(b, start);
        if (!serveUntil([&] { return loaded(b, start); }, 60000))
            return -1;
        return secondsSince(t);
    };

    // The profiles made once, as on a desk that has used the accounts.
    if (switchTo("二号") < 0 || switchTo("三号") < 0 || switchTo(kDefaultAccountName) < 0) {
        std::fprintf(stderr, "the start page did not load\n");
        return 1;
    }
    struct Figures {
        std::vector<double> switches, loads;
    };
    auto measure = [&](const std::vector<const char*>& names, const char* what) -> std::optional<Figures> {
        Figures f;
        for (int i = 0; i < rounds; ++i) {
            const double s = switchTo(names[i % names.size()]);
            const double l = reload();
            if (s < 0 || l < 0) {
                std::fprintf(stderr, "%s, round %d: the start page did not load\n", what, i + 1);
                return std::nullopt;
            }
            f.switches.push_back(s);
            f.loads.push_back(l);
            std::printf("%s, round %d: switch %.3f s, load %.3f s\n", what, i + 1, s, l);
        }
        return f;
    };
    // Between two accounts: the account left waits aside and comes back.
    const auto back = measure({"二号", kDefaultAccountName}, "back and forth");
    // Round three accounts: none is ever aside when it is switched to.
    const auto fresh = measure({"二号", "三号", kDefaultAccountName}, "round three");
    if (!back || !fresh)
        return 1;
    const double s = median(back->switches), l = median(back->loads);
    const double sf = median(fresh->switches), lf = median(fresh->loads);
    std::printf("account switch: %.3f s (median of %d), start page load in a browser with the profile: %.3f s\n", s,
                rounds, l);
    std::printf("account switch making a new browser: %.3f s, load: %.3f s, ratio %.2f\n", sf, lf,
                lf > 0 ? sf / lf : 0.0);
    std::printf("ratio account switch: %.2f\n", l > 0 ? s / l : 0.0);
    std::fflush(stdout);
    std::_Exit(0);
}
