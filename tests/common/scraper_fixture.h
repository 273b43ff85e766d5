#pragma once
// A desk with one platform's table, run-control defaults and a scripted
// browser, for the unit tests of that platform's scraper. Hosts are set per
// test and reset afterwards; a run still going at the end is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/hosts.h"
#include "tests/common/scripted_module.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_control.h"
#include "desk/core/page_defaults.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "support/text.h"
#include "tests/common/log_messages.h"

namespace test_support {

class ScraperFixture : public ::testing::Test {
protected:
    using Cells = std::vector<std::string>;
    using Lines = std::vector<std::string>;
    using HostList = std::vector<std::pair<std::string_view, std::string>>;

    ScraperFixture(desk::Platform platform, HostList hosts, std::string startUrl, std::string name)
        : platform_(platform), hosts_(std::move(hosts)), startUrl_(std::move(startUrl)), name_(std::move(name))
    {}

    void SetUp() override
    {
        config::resetHosts();
        config::setHost(config::kind::time_source, "");  // stamps without the network
        for (const auto& [kind, host] : hosts_)
            config::setHost(kind, host);
        desk::install_product_tables(desk);
        desk::init_page_defaults(state().page);
        browser = std::make_shared<desk::ScriptedBrowser>(
            desk::ScriptedCreation{startUrl_, nullptr, 0, 0, 800, 600, "", 0, name_, 0});
        state().setBrowser(browser, browser->GetHostWindow());
    }
    void TearDown() override
    {
        if (state().worker) {
            state().worker->stop();
            state().worker->waitFinished(std::chrono::seconds(10));
        }
        desk::flush_log();
        config::resetHosts();
    }

    desk::PlatformState& state() { return desk.of(platform_); }
    desk::ProductTable& table() { return *state().table; }
    std::shared_ptr<desk::ScriptedFrame> frame() { return browser->frame(); }
    Lines log() { return log_messages(state().page); }
    // A row in UTF-8.
    static Cells utf8Cells(const desk::ProductRow& row)
    {
        Cells out;
        for (const auto& cell : row)
            out.push_back(cell);
        return out;
    }
    Cells row(std::size_t i) { return utf8Cells(table().row(i)); }
    // Starts the run of a mode tab (0 keyword, 1 shop) with the delay.
    void startRun(int tab, const char* delay, const desk::RunRoutines& routines)
    {
        const auto& names = desk::run_control_names(platform_);
        state().page.setText(names.delayField, delay);
        state().page.setCurrentIndex(names.modeTab, tab);
        desk::start_run(desk, platform_, routines);
    }

    desk::DeskState desk;
    std::shared_ptr<desk::ScriptedBrowser> browser;

private:
    desk::Platform platform_;
    HostList hosts_;
    std::string startUrl_, name_;
};

}  // namespace test_support
