#pragma once
// One desk for the end-to-end tests of a test program: the sandbox sites on
// loopback with every host pointed at them, the real browser module over
// QtWebEngine (offscreen), the desk's notification handler and capture
// router, and the platform browsers created on demand. Everything lives on
// the test's main thread, which serves the GUI while a run works.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/module_startup.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/scraping/capture_router.h"
#include "desk/export/csv_export.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/lost_browser.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/page_defaults.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/catalogue.h"
#include "tests/common/log_messages.h"
#include "tests/common/serve.h"

namespace e2e {

using test_support::serveFor;
using test_support::serveUntil;

class Desk {
public:
    // The program-wide desk, made on first use with the capture readers the
    // test program plugs in (later calls ignore them). Fails the test (and
    // returns null) when the sandbox cannot start. Never destroyed: the
    // engine goes down with the process, as in the desk.
    using MakeReceivers = std::function<desk::CaptureReceivers(desk::DeskState&)>;
    static Desk* get(const MakeReceivers& receivers = {})
    {
        static Desk* instance = [&] {
            auto* d = new Desk;
            return d->start(receivers) ? d : nullptr;
        }();
        return instance;
    }

    desk::DeskState state;
    sandbox::Sandbox box;

    // The platform's browser, created (and made the platform browser) on
    // first use; waits until it answers scripts.
    desk::BrowserRef browser(desk::Platform p)
    {
        auto& slot = browsers_[static_cast<int>(p)];
        if (slot)
            return slot;
        const bool phone = p == desk::Platform::Pdd;
        auto* container = new QWidget;
        container->resize(phone ? 430 : 1200, 900);
        container->show();
        const char* folders[] = {"/4183/pdd/", "/4183/jd/", "/4183/tb/", "/4183/1688/"};
        slot = module_->CreateBrowser("about:blank", container, 0, 0, container->width(), container->height(),
                                      state.runDir + folders[static_cast<int>(p)], 1, {},
                                      phone ? desk::kPhoneBrowserTag : 0);
        state.of(p).setBrowser(slot, slot ? slot->GetHostWindow() : nullptr);
        serveUntil([&] { return desk::evaluateScript(slot, "1+1") == "2"; }, 30000);
        return slot;
    }

    // Loads the address in the platform browser, makes it the current
    // browser and waits until the page has loaded.
    bool open(desk::Platform p, const std::string& url)
    {
        auto b = browser(p);
        state.setCurrent(b, module_->GetCookieStore());
        // The document on screen is marked, so that loading the address it
        // already shows is not taken for done before the new one is there.
        desk::evaluateScript(b, "window.e2eStale = true");
        desk::loadUrl(b, url);
        // The browser reports the query decoded: compare up to it.
        const std::string base = url.substr(0, url.find('?'));
        const bool loaded = serveUntil(
            [&] {
                return desk::currentUrl(b).rfind(base, 0) == 0 &&
                       desk::evaluateScript(b, "String(document.readyState == 'complete' && !window.e2eStale)") ==
                           "true";
            },
            30000);
        if (!loaded)
            ADD_FAILURE() << "not loaded: " << url << "; the browser shows " << desk::currentUrl(b) << " ("
                          << desk::evaluateScript(b, "document.readyState") << ")";
        return loaded;
    }

    // The stop button of the platform; waits for the run's worker while
    // serving the GUI.
    void stopRun(desk::Platform p)
    {
        desk::stop_run(state, p);
        auto worker = state.of(p).worker;
        EXPECT_TRUE(serveUntil([&] { return !worker || worker->finished(); }, 20000)) << "the run did not end";
    }

    // Empties the table and the log of a platform.
    void reset(desk::Platform p)
    {
        state.of(p).table->clear();
        logStart_[static_cast<int>(p)] = test_support::log_messages(state.of(p).page).size();
    }

    // The messages (UTF-8, without their stamps) logged since the last reset.
    std::vector<std::string> messages(desk::Platform p)
    {
        auto all = test_support::log_messages(state.of(p).page);
        const std::size_t from = std::min(logStart_[static_cast<int>(p)], all.size());
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }

    std::size_t count(desk::Platform p, const std::string& message) { return countIn(messages(p), message); }
    static std::size_t countIn(const std::vector<std::string>& lines, const std::string& message)
    {
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l == message;
        return n;
    }

    // The rows (UTF-8, as the table holds them).
    std::vector<desk::ProductRow> rows(desk::Platform p) { return state.of(p).table->rows(); }

    // The platform's table exported to a file, as bytes (GBK).
    std::string exportedCsv(desk::Platform p)
    {
        const std::string path = state.runDir + "/export.csv";
        std::filesystem::remove(path);
        if (!desk::write_table_csv(*state.of(p).table, path))
            return "export failed";
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The file the export should write for these rows (UTF-8 cells): a title
    // line and columns 1 to 5 of each row, GBK, CR LF, fields with a comma,
    // quote or line break quoted.
    static std::string expectedCsv(const char* salesTitle, const std::vector<desk::ProductRow>& rows)
    {
        auto field = [](const std::string& f) {
            if (f.find_first_of(",\"\r\n") == std::string::npos)
                return f;
            std::string q = "\"";
            for (char c : f)
                q += c == '"' ? std::string("\"\"") : std::string(1, c);
            return q + "\"";
        };
        std::string out = std::string("商品标题,商品ID,价格,") + salesTitle + ",店铺ID\r\n";
        for (const auto& r : rows)
            out += field(r[1]) + "," + field(r[2]) + "," + field(r[3]) + "," + field(r[4]) + "," + field(r[5]) + "\r\n";
        return support::toGbk(out);
    }

private:
    bool start(const MakeReceivers& receivers)
    {
        const auto dir = std::filesystem::temp_directory_path() / ("tarnwick_e2e_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "4183");
        state.runDir = dir.string();
        if (!box.start({})) {
            ADD_FAILURE() << "sandbox: " << box.error();
            return false;
        }
        config::setHosts(box.hostMap());

        // Only the sandbox's own certificate is trusted beyond the usual ones.
        desk::qt::QtBrowserModule::prepareProcess();
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags += " --ignore-certificate-errors-spki-list=" + QByteArray::fromStdString(box.spkiSha256());
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "tarnwick_e2e";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);

        desk::init_page_defaults(state);
        desk::install_product_tables(state);
        module_ = new desk::qt::QtBrowserModule;
        state.module = module_;
        handler_ = new desk::DeskNotificationHandler(state);
        router_ = new desk::CaptureRouter(state, receivers ? receivers(state) : desk::CaptureReceivers{});
        handler_->setCaptureRouter(
            [this](const desk::BrowserRef&, const std::string& url, const std::string& requestId) {
                return router_->on_capture_request(url, requestId);
            },
            [this](const desk::BrowserRef&, const std::string& url, const std::string& body,
                   const std::string& requestId) { router_->on_captured_response(url, body, requestId); });
        handler_->setBrowserLostRoutine(
            [this](const desk::BrowserRef& browser) { desk::end_runs_on_lost_browser(state, browser); });
        desk::initialise_browser_module(*module_, handler_, state.runDir);
        handler_->setCookieStore(module_->GetCookieStore());
        return true;
    }

    QApplication* app_ = nullptr;
    desk::qt::QtBrowserModule* module_ = nullptr;
    desk::DeskNotificationHandler* handler_ = nullptr;
    desk::CaptureRouter* router_ = nullptr;
    desk::BrowserRef browsers_[4];
    std::size_t logStart_[4] = {0, 0, 0, 0};
};

}  // namespace e2e
