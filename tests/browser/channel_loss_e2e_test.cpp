// The DevTools channel comes back: with the desk's browsers up over the
// sandbox, the renderer process of the channel's page is killed. The commands
// in flight fail naming their method, a run waiting on its browser ends as
// failed instead of hanging, every platform's log says so, a new channel
// takes the lost one's place, and the pages are driven again as they were:
// scripts, the phone emulation and the capture.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/hosts.h"
#include "desk/browser/qt/devtools_channel.h"
#include "desk/browser/qt/qt_browser.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "tests/common/e2e_desk.h"

namespace {

using desk::Platform;
using Lines = std::vector<std::string>;

std::mutex g_mutex;
std::vector<std::string> g_taobaoBodies;

desk::CaptureReceivers recordTaobao(desk::DeskState&)
{
    desk::CaptureReceivers r;
    r[Platform::Taobao] = [](int kind, const std::string& body) {
        std::lock_guard lock(g_mutex);
        g_taobaoBodies.push_back(std::to_string(kind) + ":" + body.substr(0, 20));
    };
    return r;
}

std::size_t taobaoBodies()
{
    std::lock_guard lock(g_mutex);
    return g_taobaoBodies.size();
}

// A script that counts itself into the page and then takes a minute.
constexpr const char* kSlow =
    "new Promise(done => { window.inFlight = (window.inFlight || 0) + 1; setTimeout(() => done('late'), 60000); })";

}  // namespace

TEST(ChannelLoss, CommandsFailTheRunEndsAndANewChannelDrivesThePagesAgain)
{
    auto* d = e2e::Desk::get(recordTaobao);
    ASSERT_NE(d, nullptr);
    auto* module = dynamic_cast<desk::qt::QtBrowserModule*>(d->state.module);
    ASSERT_NE(module, nullptr);
    auto pdd = d->browser(Platform::Pdd);
    auto jd = d->browser(Platform::Jd);
    const std::string search = "https://" + config::host(config::kind::taobao_search);
    ASSERT_TRUE(d->open(Platform::Taobao, search + "/search?q=x"));
    auto tb = d->browser(Platform::Taobao);
    for (Platform p : {Platform::Pdd, Platform::Jd, Platform::Taobao})
        d->reset(p);
    ASSERT_EQ(desk::evaluateScript(pdd, "window.kept = 'before'"), "before");

    // A run on the Pinduoduo browser, waiting for its page's answer.
    std::atomic<bool> runCallReturned{false};
    std::string runValue = "unset";
    support::Result<std::string> runResult = std::string("unset");
    desk::RunRoutines routines;
    routines.keywordRun = routines.shopRun = [&] {
        runResult = desk::scriptValue(pdd, kSlow);
        runValue = runResult.value_or(std::string());
        runCallReturned = true;
        for (;;)
            desk::pause_pumping(1, desk::TimeUnit::Hours);
    };
    desk::start_run(d->state, Platform::Pdd, routines);
    // A command in flight on the JD browser, from a thread of its own.
    auto* jdBrowser = dynamic_cast<desk::qt::QtBrowser*>(jd.get());
    ASSERT_NE(jdBrowser, nullptr);
    support::Result<desk::cdp::Json> reply = desk::cdp::Json::object();
    std::atomic<bool> replied{false};
    std::thread caller([&] {
        reply = jdBrowser->command("Runtime.evaluate", {{"expression", kSlow}, {"awaitPromise", true}}, 120000);
        replied = true;
    });
    // Both are being answered in their pages.
    ASSERT_TRUE(e2e::serveUntil(
        [&] {
            return desk::evaluateScript(pdd, "String(window.inFlight)") == "1" &&
                   desk::evaluateScript(jd, "String(window.inFlight)") == "1";
        },
        30000));

    const qint64 pid = module->channel().rendererPid();
    ASSERT_GT(pid, 0);
    const int opened = module->channelsOpened();
    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

    // The commands in flight fail, naming their method.
    EXPECT_TRUE(e2e::serveUntil([&] { return replied.load(); }, 30000));
    caller.join();
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind("Runtime.evaluate: connection closed", 0), 0u) << reply.error();
    // The run ends as failed instead of waiting for ever.
    auto worker = d->state.of(desk::Platform::Pdd).worker;
    ASSERT_TRUE(worker);
    EXPECT_TRUE(e2e::serveUntil([&] { return worker->finished(); }, 30000));
    EXPECT_TRUE(runCallReturned.load());
    EXPECT_EQ(runValue, "");
    // The run's call failed, and says the channel went, apart from an empty answer.
    EXPECT_FALSE(runResult);
    EXPECT_NE(runResult.error().find("connection closed"), std::string::npos) << runResult.error();
    EXPECT_EQ(d->state.of(desk::Platform::Pdd).running.load(), 0);

    // Every platform's log says the browser went and came back.
    ASSERT_TRUE(e2e::serveUntil(
        [&] {
            for (Platform p : {Platform::Pdd, Platform::Jd, Platform::Taobao})
                if (d->count(p, desk::kBrowserBackLine) == 0)
                    return false;
            return true;
        },
        30000))
        << "channels opened " << module->channelsOpened() - opened << ", the last one "
        << (module->channel().state() == desk::qt::DevToolsChannel::State::Ready ? "up" : "not up") << " "
        << module->channel().failure();
    // For the record (the bound is the module's limit on a channel opened in
    // place of a lost one, checked below by the count of channels).
    std::printf("browsers back %lld ms after the channel's renderer was killed\n",
                static_cast<long long>(sinceKill.elapsed()));
    EXPECT_EQ(d->messages(Platform::Pdd),
              (Lines{desk::kBrowserLostLine, desk::kRunBrowserLostLine, desk::kBrowserBackLine}));
    EXPECT_EQ(d->messages(Platform::Jd), (Lines{desk::kBrowserLostLine, desk::kBrowserBackLine}));
    EXPECT_EQ(d->messages(Platform::Taobao), (Lines{desk::kBrowserLostLine, desk::kBrowserBackLine}));
    // One channel took the lost one's place: the first opened came up within
    // the module's limit for it (a slower one would have been replaced).
    EXPECT_EQ(module->channelsOpened(), opened + 1);
    EXPECT_GT(module->channel().rendererPid(), 0);
    EXPECT_NE(module->channel().rendererPid(), pid);

    // The pages are driven again, as they were: not reloaded, the phone
    // emulation set again, the capture going.
    EXPECT_EQ(desk::evaluateScript(pdd, "window.kept"), "before");
    EXPECT_EQ(desk::evaluateScript(jd, "String(6 * 7)"), "42");
    EXPECT_NE(desk::evaluateScript(pdd, "navigator.userAgent").find("XiaoMi"), std::string::npos);
    EXPECT_EQ(desk::evaluateScript(pdd, "String(window.devicePixelRatio)"), "2.75");
    const std::size_t before = taobaoBodies();
    EXPECT_EQ(desk::evaluateScript(tb, "fetch('/search?data-key=s&data-value=44&ajax=true&q=x').then(r => "
                                       "String(r.status))"),
              "200");
    EXPECT_TRUE(e2e::serveUntil([&] { return taobaoBodies() > before; }, 20000));
    EXPECT_TRUE(pdd->IsDrivable());
    EXPECT_TRUE(jd->IsDrivable());
}
