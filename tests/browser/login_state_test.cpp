// Login state, notifications and start-up against the scripted module: no
// window, no engine. The time source points at a closed loopback port, so
// every line carries the fallback stamp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/common/files.h"
#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/login_state.h"
#include "desk/browser/module_startup.h"
#include "tests/common/scripted_module.h"
#include "desk/core/activity_log.h"
#include "desk/core/page_defaults.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/text.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

// Tests the desk's login buttons, saved-login cookie files, endpoint URLs, module start-up and
// browser notifications against the scripted module, with nothing drawn on screen. Each test of
// the LoginState fixture runs in a fresh directory named after the process id and the test, with
// the page defaults set and the module started with its notification handler. The fixture then
// creates the four platform browsers, each into a container whose window handle is the address of
// one byte of tokens. Log text is checked only after flush_log, and TearDown flushes again before
// it deletes the directory, so no pending line outlives its test.
std::string gbk(const char* s) { return support::toGbk(s); }
// Each expected log line is this prefix, then the message, then "\r\n", all as GBK bytes, because
// page log text is compared byte for byte.
const std::string kStamp = support::toGbk("0100年1月1日08时00分00秒 ->");

using test_support::readFile;

class LoginState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting first drops any host override an earlier test left behind, before anything
        // here builds a URL or reaches the time source.
        config::resetHosts();
        config::setHost(config::kind::time_source, "127.0.0.1:1");
        dir = fs::temp_directory_path() / ("desk-login-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing before creating means a directory left by an earlier run with the same pid and
        // test name starts empty, so file checks see only this test's files.
        fs::remove_all(dir);
        fs::create_directories(dir);
        desk.runDir = dir.string();
        desk.module = &module;
        init_page_defaults(desk);
        initialise_browser_module(module, &handler, desk.runDir);
        handler.setCookieStore(module.GetCookieStore());
        // The first container is 350 wide, yet ModuleStartUpAndBrowserCreation expects the Pdd
        // browser created 430 wide, so creation does not take that width as given.
        containers[0] = {&tokens[0], 350, 596};
        containers[1] = {&tokens[1], 958, 324};
        containers[2] = {&tokens[2], 958, 324};
        containers[3] = {&tokens[3], 958, 324};
        create_platform_browsers(module, desk.runDir, containers);
    }
    void TearDown() override
    {
        flush_log();
        fs::remove_all(dir);
    }
    // browsers() is indexed by the Platform value, which matches the creation order in the Want
    // table below: Pdd, Jd, Taobao, A1688.
    std::shared_ptr<ScriptedBrowser> browser(Platform p) { return module.browsers()[static_cast<int>(p)]; }
    // Firing the current-browser notification is what makes the handler set desk.currentBrowser
    // and currentCookieStore, which the login and save routines act on.
    void makeCurrent(Platform p) { module.fireCurrentBrowser(browser(p)); }

    fs::path dir;
    ScriptedModule module;
    DeskState desk;
    // Declared after desk because it is built from it, and members are initialised in declaration
    // order.
    DeskNotificationHandler handler{desk};
    // Only the addresses matter: four distinct bytes give four distinct window handles, compared
    // later against each browser's parent.
    char tokens[4] = {};
    BrowserContainer containers[4];
};

}  // namespace

// Each nesting level of the 1688 login redirect is percent-encoded once more than the level around
// it, so ':' appears as %3A, then %253A, then %25253A.
TEST(Endpoints, BuiltFromTheConfiguredHosts)
{
    config::resetHosts();
    EXPECT_EQ(endpoints::pdd_mobile_home(), "https://mobile.yangkeduo.com/");
    EXPECT_EQ(endpoints::pdd_mobile_home_bare(), "https://mobile.yangkeduo.com");
    EXPECT_EQ(endpoints::pdd_login_page(), "https://mobile.yangkeduo.com/login.html");
    EXPECT_EQ(endpoints::taobao_login_page(),
              "https://login.taobao.com/member/login.jhtml?f=top&redirectURL=https%3A%2F%2Fwww.taobao.com%2F");
    EXPECT_EQ(endpoints::taobao_home(), "https://taobao.com/");
    EXPECT_EQ(endpoints::a1688_landing_page(), "https://www.1688.com/");
    EXPECT_EQ(endpoints::a1688_login_page(),
              "https://login.taobao.com/?redirect_url="
              "https%3A%2F%2Flogin.1688.com%2Fmember%2Fjump.htm%3Ftarget%3D"
              "https%253A%252F%252Flogin.1688.com%252Fmember%252FmarketSigninJump.htm%253FDone%253D"
              "https%25253A%25252F%25252Fwww.1688.com%25252F%25253Fspm%25253Da2615.2177701.wp_pc_common_header.0"
              "&style=tao_custom&from=1688web");
    // An override replaces only the host part of the URL, port included, and the reset afterwards
    // keeps it from leaking into later tests.
    config::setHost(config::kind::pdd_mobile, "pdd.localhost:8443");
    EXPECT_EQ(endpoints::pdd_login_page(), "https://pdd.localhost:8443/login.html");
    config::resetHosts();
}

TEST_F(LoginState, ModuleStartUpAndBrowserCreation)
{
    const std::vector<std::string> kinds = {"browser", "frame",  "command_line", "request", "message",
                                            "cookie",  "server", "js",           "cef",     "WebSocket"};
    EXPECT_EQ(module.classKinds(), kinds);
    EXPECT_EQ(module.calls().front(), "InitializationCef3");
    const ModuleSettings s = module.settings();
    // The settings' cache folder sits one level below the 4183 directory, whose mode is checked
    // just after.
    EXPECT_EQ(s.cacheFolder, desk.runDir + "/4183/37");
    EXPECT_EQ(s.acceptLanguageList, "zh-CN,zh,en;q=0.9;q=0.7, *");
    EXPECT_EQ(s.subprocessPath, desk.runDir + "/Cef3-Library/cefwin32.exe");
    EXPECT_EQ(s.sixthSwitch, 1);
    EXPECT_EQ(s.tenthSwitch, 0);
    struct stat data {};
    ASSERT_EQ(::stat((dir / "4183").c_str(), &data), 0);
    EXPECT_EQ(data.st_mode & 0777, 0700u);  // profiles and cookie files: owner only
    EXPECT_TRUE(module.highDpi());
    EXPECT_FALSE(module.otherSwitch());
    // The command line asked for while the module started: TLS 1.2 to 1.3.
    using Switch = std::pair<std::string, std::string>;
    // The expected switch order is the order in which the module recorded them, maximum before
    // minimum.
    EXPECT_EQ(module.switches(), (std::vector<Switch>{{"ssl-version-max", "tls1.3"}, {"ssl-version-min", "tls1.2"}}));

    struct Want {
        std::string url;
        int w, h;
        std::string cache, name;
        int tag;
    };
    // Only the Pdd browser gets a window name and a non-zero tag, and its URL ends in a slash.
    // Every browser is placed at 0,0 with fixedFlag 1.
    const Want want[] = {
        {"https://mobile.yangkeduo.com/", 430, 596, desk.runDir + "/4183/pdd/", gbk("拼多多AAAAA"), 988},
        {"https://www.jd.com/", 958, 324, desk.runDir + "/4183/jd/", "", 0},
        {"https://www.taobao.com/", 958, 324, desk.runDir + "/4183/tb/", "", 0},
        {"https://p4psearch.1688.com/", 958, 324, desk.runDir + "/4183/1688/", "", 0},
    };
    ASSERT_EQ(module.browsers().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const auto& c = module.browsers()[i]->creation();
        EXPECT_EQ(c.url, want[i].url);
        EXPECT_EQ(c.parent, static_cast<WindowHandle>(&tokens[i]));
        EXPECT_EQ(std::tie(c.x, c.y, c.w, c.h, c.fixedFlag), std::make_tuple(0, 0, want[i].w, want[i].h, 1));
        EXPECT_EQ(c.cacheFolder, want[i].cache);
        EXPECT_EQ(c.windowName, want[i].name);
        EXPECT_EQ(c.tag, want[i].tag);
    }
}

TEST_F(LoginState, LookupOnEnterResolvesJdOnlyOnce)
{
    const WindowHandle handles[4] = {&tokens[0], &tokens[1], &tokens[2], &tokens[3]};
    // Entering Taobao resolves Taobao and also Jd, but leaves Pdd unresolved.
    lookup_on_enter(desk, Platform::Taobao, handles);
    EXPECT_EQ(desk.of(desk::Platform::Taobao).browser(), browser(Platform::Taobao));
    EXPECT_EQ(desk.of(desk::Platform::Taobao).hostWindow(), browser(Platform::Taobao)->GetHostWindow());
    EXPECT_EQ(desk.of(desk::Platform::Jd).browser(), browser(Platform::Jd));
    EXPECT_EQ(desk.of(desk::Platform::Pdd).browser(), nullptr);

    // After Jd is cleared by hand, a second press on Jd does not look it up again. Only the first
    // press resolves it.
    desk.of(desk::Platform::Jd).setBrowser(nullptr, nullptr);
    lookup_on_enter(desk, Platform::Jd, handles);
    EXPECT_EQ(desk.of(desk::Platform::Jd).browser(), nullptr);  // looked up on the first press only
    lookup_on_enter(desk, Platform::Pdd, handles);
    EXPECT_EQ(desk.of(desk::Platform::Pdd).browser(), browser(Platform::Pdd));

    // A zero byte standing in as a container with no child window leaves both the browser and the
    // host window null instead of failing.
    char empty = 0;  // a container with no child window
    resolve_platform_browser(desk, Platform::A1688, &empty);
    EXPECT_EQ(desk.of(desk::Platform::A1688).browser(), nullptr);
    EXPECT_EQ(desk.of(desk::Platform::A1688).hostWindow(), nullptr);
}

TEST_F(LoginState, PddLoginTwiceLeavesAnEmptyFileAndTheLine)
{
    makeCurrent(Platform::Pdd);
    PageState& page = desk.of(desk::Platform::Pdd).page;
    // Writing "old" first means the empty file found after the second press shows that logout
    // truncated it.
    write_cookie_file(pdd_cookie_path(desk), "old");
    pdd_login_or_logout(desk);
    EXPECT_EQ(page.text(kPddLoginButton), gbk("退出登录"));
    pdd_login_or_logout(desk);
    EXPECT_EQ(page.text(kPddLoginButton), gbk("登录"));
    // Login loads the login page; logout loads the bare home URL, with no trailing slash.
    EXPECT_EQ(browser(Platform::Pdd)->frame()->loadedUrls(),
              (std::vector<std::string>{"https://mobile.yangkeduo.com/login.html", "https://mobile.yangkeduo.com"}));
    EXPECT_EQ(readFile(dir / "4183/cookie.txt"), "");
    flush_log();
    EXPECT_EQ(page.logText(), kStamp + gbk("登录状态已清楚") + "\r\n");

    // The routine acts only on the two known button texts. With any other text it loads nothing,
    // so the URL count stays at 2.
    page.setText(kPddLoginButton, "?");  // any other text: nothing
    pdd_login_or_logout(desk);
    EXPECT_EQ(browser(Platform::Pdd)->frame()->loadedUrls().size(), 2u);
}

TEST_F(LoginState, SaveAndRestorePddLogin)
{
    // "上次登录" with no file: failure, no page.
    makeCurrent(Platform::Pdd);
    restore_pdd_login(desk);
    flush_log();
    EXPECT_EQ(desk.of(desk::Platform::Pdd).page.logText(), kStamp + gbk("本地登录失败") + "\r\n");
    EXPECT_TRUE(browser(Platform::Pdd)->frame()->loadedUrls().empty());

    // The value holds non-ASCII GBK bytes, which checks that the file keeps the cookie text byte
    // for byte.
    const std::string cookies = "[{\"name\":\"PDDAccessToken\",\"value\":\"" + gbk("令牌") + "\"}]";
    module.cookieStore()->setCookieText("https://mobile.yangkeduo.com/", cookies);
    save_pdd_login(desk);
    const fs::path file = dir / "4183/cookie.txt";
    EXPECT_EQ(readFile(file), cookies);  // the text itself, nothing added
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // A saved login file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    restore_pdd_login(desk);
    EXPECT_EQ(module.cookieStore()->restoredTexts().back(), cookies);
    // Restore loads the home URL with its trailing slash, unlike the bare one loaded by logout.
    EXPECT_EQ(browser(Platform::Pdd)->frame()->loadedUrls(), std::vector<std::string>{"https://mobile.yangkeduo.com/"});
    flush_log();
    EXPECT_EQ(desk.of(desk::Platform::Pdd).page.logText(), kStamp + gbk("本地登录失败") + "\r\n" + kStamp +
                                                               gbk("登录状态保存成功") + "\r\n" + kStamp +
                                                               gbk("本地登录成功") + "\r\n");
}

// A save that cannot read the cookies keeps the saved login and says so; a
// file holding no cookie restores nothing.
TEST_F(LoginState, SaveNeverDestroysASavedLogin)
{
    const fs::path file = dir / "4183/cookie.txt";
    const std::string saved = "[{\"name\":\"PDDAccessToken\",\"value\":\"old\"}]";
    struct Case {
        const char* name;
        bool current;        // a current browser and cookie store
        std::string answer;  // what the cookie store reads
        std::string file;    // the file afterwards
        const char* line;
    };
    const std::string fresh = "[{\"name\":\"PDDAccessToken\",\"value\":\"new\"}]";
    const Case cases[] = {
        {"no browser", false, fresh, saved, "登录状态保存失败"},
        {"no answer or a time-out", true, "", saved, "登录状态保存失败"},
        {"cookies read", true, fresh, fresh, "登录状态保存成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the saved file with mode 0644, so a file rewritten by the save
        // shows up as mode 0600.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << saved;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        if (c.current)
            makeCurrent(Platform::Pdd);
        else
            module.fireBrowserClose(browser(Platform::Pdd));
        module.cookieStore()->setCookieText("https://mobile.yangkeduo.com/", c.answer);
        // Measuring the log after a flush lets substr(before) pick out only the line written by
        // this save.
        const std::size_t before = [&] {
            flush_log();
            return desk.of(desk::Platform::Pdd).page.logText().size();
        }();
        save_pdd_login(desk);
        EXPECT_EQ(readFile(file), c.file);
        flush_log();
        EXPECT_EQ(desk.of(desk::Platform::Pdd).page.logText().substr(before), kStamp + gbk(c.line) + "\r\n");
        // Written under a temporary name and renamed: nothing else is left.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "4183"))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"cookie.txt"});
        // The mode is checked only where the save replaced the file; a kept file keeps its 0644.
        if (c.file != saved) {
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }

    makeCurrent(Platform::Pdd);
    // An empty file, an empty JSON array and one padded with whitespace and CRLF all count as
    // holding no cookie. None reaches the cookie store, and no page loads.
    for (const char* empty : {"", "[]", " [ ]\r\n"}) {
        SCOPED_TRACE(std::string("file: '") + empty + "'");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << empty;
        const std::size_t restored = module.cookieStore()->restoredTexts().size();
        const std::size_t before = [&] {
            flush_log();
            return desk.of(desk::Platform::Pdd).page.logText().size();
        }();
        restore_pdd_login(desk);
        flush_log();
        EXPECT_EQ(desk.of(desk::Platform::Pdd).page.logText().substr(before), kStamp + gbk("本地登录失败") + "\r\n");
        EXPECT_EQ(module.cookieStore()->restoredTexts().size(), restored);
        EXPECT_TRUE(browser(Platform::Pdd)->frame()->loadedUrls().empty());
    }
}

TEST_F(LoginState, A1688AndTaobaoButtons)
{
    // Login on 1688 writes no log line. Only the logout's line appears below, and logout leaves
    // cookie_1688.txt present but empty.
    makeCurrent(Platform::A1688);
    a1688_login_or_logout(desk);
    EXPECT_EQ(desk.of(desk::Platform::A1688).page.text(k1688LoginButton), gbk("退出登录"));
    a1688_login_or_logout(desk);
    EXPECT_EQ(desk.of(desk::Platform::A1688).page.text(k1688LoginButton), gbk("用户登录"));
    EXPECT_EQ(browser(Platform::A1688)->frame()->loadedUrls(),
              (std::vector<std::string>{endpoints::a1688_login_page(), "https://www.1688.com/"}));
    EXPECT_TRUE(fs::exists(dir / "4183/cookie_1688.txt"));
    EXPECT_EQ(fs::file_size(dir / "4183/cookie_1688.txt"), 0u);
    flush_log();
    EXPECT_EQ(desk.of(desk::Platform::A1688).page.logText(), kStamp + gbk("退出登录成功") + "\r\n");

    // Without a current browser the texts still toggle and no page opens.
    module.fireBrowserClose(browser(Platform::A1688));
    EXPECT_EQ(desk.currentBrowser(), nullptr);
    EXPECT_EQ(desk.currentCookieStore(), nullptr);
    a1688_login_or_logout(desk);
    EXPECT_EQ(desk.of(desk::Platform::A1688).page.text(k1688LoginButton), gbk("退出登录"));
    EXPECT_EQ(browser(Platform::A1688)->frame()->loadedUrls().size(), 2u);

    const WindowHandle handles[4] = {&tokens[0], &tokens[1], &tokens[2], &tokens[3]};
    // The lookup gives the desk its Taobao browser, which both the login and home-page routines
    // load into.
    lookup_on_enter(desk, Platform::Taobao, handles);
    taobao_login(desk);
    taobao_home_page(desk);
    EXPECT_EQ(browser(Platform::Taobao)->frame()->loadedUrls(),
              (std::vector<std::string>{endpoints::taobao_login_page(), "https://taobao.com/"}));
    // Neither Taobao routine changes the login button text.
    EXPECT_EQ(desk.of(desk::Platform::Taobao).page.text(kTaobaoLoginButton), gbk("用户登录"));
}

// A captured response too large to read is named in the log of the platform
// whose browser met it, and only there.
TEST_F(LoginState, ACaptureTooLargeToReadIsNamedInItsPlatformsLog)
{
    // Only the Pdd and Jd browsers are resolved, which is enough to tell which platform's log a
    // capture from the Pdd browser belongs to.
    resolve_platform_browser(desk, Platform::Pdd, containers[0].window);
    resolve_platform_browser(desk, Platform::Jd, containers[1].window);
    const std::string url = gbk("https://mobile.yangkeduo.com/proxy/api/search?pdduid=1&q=手机");
    // 70 MiB is the size of the too-large response. The expected line is the stamp, the message
    // constant, then the URL.
    module.fireCaptureTooLarge(browser(Platform::Pdd), url, 70u * 1024u * 1024u);
    flush_log();
    EXPECT_EQ(desk.of(desk::Platform::Pdd).page.logText(), kStamp + gbk(kCaptureTooLargeLine) + url + "\r\n");
    EXPECT_EQ(desk.of(desk::Platform::Jd).page.logText(), "");
}

TEST_F(LoginState, NotificationsKeysPopupsAndPhoneEmulation)
{
    auto pdd = browser(Platform::Pdd);
    auto jd = browser(Platform::Jd);
    module.fireCurrentBrowser(jd);
    EXPECT_EQ(desk.currentBrowser(), jd);
    EXPECT_EQ(desk.currentCookieStore(), module.GetCookieStore());

    // From the expected calls below: the first 0x7A press turns fullscreen on and the second turns
    // it off, 0x74 reloads and 0x78 opens DevTools. Each event returns 0.
    EXPECT_EQ(module.fireKeyEvent(jd, 0x7A), 0);
    EXPECT_EQ(module.fireKeyEvent(jd, 0x7A), 0);
    EXPECT_EQ(module.fireKeyEvent(jd, 0x74), 0);
    EXPECT_EQ(module.fireKeyEvent(jd, 0x78), 0);
    EXPECT_EQ(module.fireKeyEvent(jd, 0x74, 1), 0);  // only a second value of 0 acts
    EXPECT_EQ(jd->calls(), (std::vector<std::string>{"SetFullscreen 1", "SetFullscreen 0", "Reload", "ShowDevTools"}));
    // The Pdd browser's reload count stays 0, so key events act only on the browser that sent
    // them.
    EXPECT_EQ(pdd->reloadCount(), 0);

    EXPECT_EQ(module.firePopup(jd, "https://www.jd.com/x"), gbk("我是弹出的窗口"));
    // A load error adds no call to the browser, so the count stays at the four key actions.
    module.fireLoadError(jd, "https://www.jd.com/", -105);
    EXPECT_EQ(jd->calls().size(), 4u);

    module.fireBrowserReady(jd);
    EXPECT_EQ(jd->calls().size(), 4u);  // not tag 988: left alone
    // The phone poses as the phone from its creation on (its first page may
    // load before it is driven), and again once it is driven.
    const std::vector<std::string> phone = {
        "SetDeviceMetricsOverride 393 873 1 393 873 2.75 100 393 873", "SetTouchEmulationEnabled 1 2",
        "SetUserAgentOverride Mozilla/5.0 (Linux; U; Android 11; zh-cn; M2012K11AC "
        "Build/RKQ1.200826.002) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 "
        "Chrome/89.0.4389.116 Mobile Safari/537.36 XiaoMi/MiuiBrowser/15.1.14|zh-CN,en-US|Linux aarch64"};
    // Before any ready notification, the Pdd browser already holds the three emulation calls made
    // at its creation.
    EXPECT_EQ(pdd->calls(), phone);
    module.fireBrowserReady(pdd);
    std::vector<std::string> twice = phone;
    twice.insert(twice.end(), phone.begin(), phone.end());
    // The ready notification repeats the same three calls in the same order.
    EXPECT_EQ(pdd->calls(), twice);

    // Capture decisions go to the installed router; none installed: no capture.
    EXPECT_EQ(module.fireResponse(pdd, "https://mobile.yangkeduo.com/proxy/api/search?pdduid=1", "{}"), 0);
    std::string delivered;
    handler.setCaptureRouter([](const BrowserRef&, const std::string&, const std::string&) { return 1; },
                             [&](const BrowserRef&, const std::string& url, const std::string& body,
                                 const std::string& requestId) { delivered = url + " " + body + " " + requestId; });
    // With the router's decider returning 1, fireResponse returns 1 and the receiver is given the
    // URL, the body and a request id, all joined with spaces.
    EXPECT_EQ(module.fireResponse(pdd, "u", "b"), 1);
    EXPECT_EQ(delivered.substr(0, 4), "u b ");
    // A length above 4 means the request id after "u b " is not empty.
    EXPECT_GT(delivered.size(), 4u);  // the body comes with its request's id
}
