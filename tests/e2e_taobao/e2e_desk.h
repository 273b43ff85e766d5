#pragma once
// The desk's scraping core wired to the real browser module against the
// sandbox sites, for the end-to-end tests of one platform: one application,
// one sandbox, one platform browser in an offscreen container, the capture
// router with the scrapers' receivers. Made once per test program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/scraping/a1688/scraper_1688.h"
#include "desk/scraping/capture_router.h"
#include "desk/scraping/csv_export.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "desk/shell/page_defaults.h"
#include "desk/scraping/taobao/taobao_scraper.h"
#include "desk/shell/activity_log.h"
#include "desk/shell/desk_state.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/catalogue.h"
#include "tests/common/log_messages.h"
#include "tests/common/serve.h"

namespace e2e {

using Lines = std::vector<std::string>;
using Cells = std::vector<std::string>;

using test_support::serveFor;
using test_support::serveUntil;

inline std::string pageLine(int page)
{
    return "正在采集第 " + std::to_string(page) + " 页";
}

// The CSV file the rows should export to, written out by hand: GBK, a title
// line of columns 1 to 5, CR LF after every line (the catalogues hold no
// commas or quotes, so nothing is quoted).
inline std::string expectedCsv(const std::vector<Cells>& rows, const std::string& salesTitle)
{
    std::string out = "商品标题,商品ID,价格," + salesTitle + ",店铺ID\r\n";
    for (const auto& row : rows)
        out += row[1] + "," + row[2] + "," + row[3] + "," + row[4] + "," + row[5] + "\r\n";
    return support::toGbk(out);
}

class Desk {
public:
    static Desk& get()
    {
        static Desk* instance = new Desk;  // lives until the process ends
        return *instance;
    }

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    desk::DeskState& state() { return state_; }
    sandbox::Sandbox& box() { return box_; }
    desk::PlatformState& platform() { return state_.of(platform_); }
    desk::BrowserRef browser() { return browser_; }

    // Loads url and serves events until the JavaScript condition is true.
    bool open(const std::string& url, const std::string& condition, int limitMs = 20000)
    {
        desk::loadUrl(browser_, support::toGbk(url));
        return waitScript(condition, limitMs);
    }
    bool waitScript(const std::string& condition, int limitMs = 20000)
    {
        const std::string probe = "String(document.readyState == 'complete' && !!(" + condition + "))";
        return serveUntil([&] { return desk::evaluateScript(browser_, support::toGbk(probe)) == "true"; }, limitMs);
    }

    // The log's messages (no stamps), UTF-8, from line `from` on.
    Lines log(std::size_t from = 0)
    {
        Lines out = test_support::log_messages(platform().page);
        return from < out.size() ? Lines(out.begin() + static_cast<long>(from), out.end()) : Lines{};
    }
    std::size_t logSize() { return log().size(); }

    std::vector<Cells> rows()
    {
        std::vector<Cells> out;
        for (const auto& row : platform().table->rows()) {
            Cells cells;
            for (const auto& cell : row)
                cells.push_back(support::toUtf8(cell));
            out.push_back(cells);
        }
        return out;
    }

    // The table exported the way the export button writes it.
    std::string exportedCsv()
    {
        const std::string path = workDir_->path().toStdString() + "/export.csv";
        if (!desk::write_table_csv(*platform().table, path))
            return "(export failed)";
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void setField(const char* controlUtf8, const std::string& valueUtf8)
    {
        platform().page.setText(controlUtf8, support::toGbk(valueUtf8));
    }

    // Starts the run of the page's mode tab (0 keyword, 1 shop) with the delay.
    void start(int tab, const std::string& delay)
    {
        const auto& names = desk::run_control_names(platform_);
        platform().page.setText(names.delayField, delay);
        platform().page.setCurrentIndex(names.modeTab, tab);
        desk::start_run(state_, platform_, routines_);
    }
    bool waitRunEnd(int limitMs)
    {
        return serveUntil([&] { return platform().worker && platform().worker->finished(); }, limitMs);
    }
    // The stop button; waits until the worker is gone.
    void stop()
    {
        desk::stop_run(state_, platform_);
        if (platform().worker)
            serveUntil([&] { return platform().worker->finished(); }, 20000);
    }

    // Called once from main, after the application exists.
    void setUp(desk::Platform which)
    {
        platform_ = which;
        error_.clear();
        if (!box_.start({})) {
            error_ = "sandbox: " + box_.error();
            return;
        }
        config::setHosts(box_.hostMap());
        workDir_ = std::make_unique<QTemporaryDir>();
        desk::install_product_tables(state_);
        for (auto& p : state_.platforms)
            desk::init_page_defaults(p.page);  // after the hosts: the Taobao default link uses them

        module_ = new desk::qt::QtBrowserModule;
        state_.module = module_;
        handler_ = std::make_unique<desk::DeskNotificationHandler>(state_);
        router_ = std::make_unique<desk::CaptureRouter>(
            state_, desk::CaptureReceivers{nullptr, desk::taobao_capture_receiver(state_),
                                           desk::a1688_capture_receiver(state_)});
        handler_->setCaptureRouter(
            [this](const desk::BrowserRef&, const std::string& url) { return router_->on_capture_request(url); },
            [this](const desk::BrowserRef&, const std::string& url, const std::string& body) {
                router_->on_captured_response(url, body);
            });
        // Only the sandbox's own certificate is accepted beyond the system's.
        module_->AppendSwitchWithValue("ignore-certificate-errors-spki-list", box_.spkiSha256());
        desk::ModuleSettings settings;
        settings.cacheFolder = workDir_->path().toStdString() + "/cache";
        if (!module_->ModuleInitialize(handler_.get(), settings, true, false)) {
            error_ = "ModuleInitialize failed";
            return;
        }
        container_ = new QWidget;
        container_->resize(1280, 900);
        container_->show();
        const std::string start = box_.url(which == desk::Platform::Taobao ? "taobao_main_web" : "1688_search", "/");
        browser_ = module_->CreateBrowser(support::toGbk(start), container_, 0, 0, 1280, 900,
                                          workDir_->path().toStdString() + "/profile", 0, "e2e", 0);
        if (!browser_) {
            error_ = "CreateBrowser failed";
            return;
        }
        platform().setBrowser(browser_, browser_->GetHostWindow());
        routines_ = which == desk::Platform::Taobao ? desk::taobao_run_routines(state_)
                                                       : desk::a1688_run_routines(state_);
        if (!waitScript("document.body", 60000))
            error_ = "the start page did not load: " + start;
    }

private:
    Desk() = default;

    desk::Platform platform_ = desk::Platform::Taobao;
    std::string error_ = "not set up";
    sandbox::Sandbox box_;
    desk::DeskState state_;
    std::unique_ptr<QTemporaryDir> workDir_;
    desk::qt::QtBrowserModule* module_ = nullptr;
    std::unique_ptr<desk::DeskNotificationHandler> handler_;
    std::unique_ptr<desk::CaptureRouter> router_;
    QWidget* container_ = nullptr;
    desk::BrowserRef browser_;
    desk::RunRoutines routines_;
};

// The test program's main: the application, the desk, the tests. Ends the
// process without tearing the engine down (the desk never does either).
inline int main(int argc, char** argv, desk::Platform platform)
{
    desk::qt::QtBrowserModule::prepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    Desk::get().setUp(platform);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}

}  // namespace e2e
