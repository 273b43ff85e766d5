#pragma once
// One platform of the shared end-to-end desk, for the test programs that
// exercise a single platform page: its browser loaded with the platform's
// start page, its fields, its runs, its log, rows and export.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/platforms/a1688/scraper_1688.h"
#include "desk/scraping/run_control.h"
#include "desk/platforms/taobao/taobao_scraper.h"
#include "tests/common/e2e_desk.h"

namespace e2e {

using Lines = std::vector<std::string>;
using Cells = desk::ProductRow;

inline std::string pageLine(int page) { return "正在采集第 " + std::to_string(page) + " 页"; }

// The CSV file the rows (UTF-8 cells) should export to.
inline std::string expectedCsv(const std::vector<Cells>& rows, const std::string& salesTitle)
{
    return Desk::expectedCsv(salesTitle.c_str(), rows);
}

class PlatformDesk {
public:
    static PlatformDesk& get()
    {
        static PlatformDesk* instance = new PlatformDesk;  // lives until the process ends
        return *instance;
    }

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    desk::DeskState& state() { return desk_->state; }
    sandbox::Sandbox& box() { return desk_->box; }
    desk::PlatformState& platform() { return state().of(platform_); }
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

    std::vector<Cells> rows() { return desk_->rows(platform_); }
    // The table exported the way the export button writes it.
    std::string exportedCsv() { return desk_->exportedCsv(platform_); }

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
        desk::start_run(state(), platform_, routines_);
    }
    bool waitRunEnd(int limitMs)
    {
        return serveUntil([&] { return platform().worker && platform().worker->finished(); }, limitMs);
    }
    // The stop button; waits until the worker is gone.
    void stop() { desk_->stopRun(platform_); }

    // Called once from main: the shared desk with the Taobao and 1688
    // readers, and the platform's browser on its start page.
    void setUp(desk::Platform which)
    {
        platform_ = which;
        desk_ = Desk::get([](desk::DeskState& state) {
            return desk::CaptureReceivers{{desk::Platform::Taobao, desk::taobao_capture_receiver(state)},
                                          {desk::Platform::A1688, desk::a1688_capture_receiver(state)}};
        });
        if (!desk_) {
            error_ = "the desk did not start";
            return;
        }
        error_.clear();
        browser_ = desk_->browser(which);
        if (!browser_) {
            error_ = "CreateBrowser failed";
            return;
        }
        routines_ =
            which == desk::Platform::Taobao ? desk::taobao_run_routines(state()) : desk::a1688_run_routines(state());
        const std::string start = box().url(which == desk::Platform::Taobao ? "taobao_main_web" : "1688_search", "/");
        if (!open(start, "document.body", 60000))
            error_ = "the start page did not load: " + start;
    }

private:
    PlatformDesk() = default;

    desk::Platform platform_ = desk::Platform::Taobao;
    std::string error_ = "not set up";
    Desk* desk_ = nullptr;
    desk::BrowserRef browser_;
    desk::RunRoutines routines_;
};

// The test program's main: the desk, the tests. Ends the process without
// tearing the engine down (the desk never does either).
inline int main(int argc, char** argv, desk::Platform platform)
{
    ::testing::InitGoogleTest(&argc, argv);
    PlatformDesk::get().setUp(platform);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}

}  // namespace e2e
