// The real module in the real engine against a small page on loopback:
// scripts, keys, cookies carried into a fresh browser, the phone-emulated
// (tag 988, Pinduoduo) browser, and the capture of an XHR body.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/qt/devtools_channel.h"
#include "desk/browser/qt/qt_browser.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "support/text.h"
#include "tests/common/loopback_http.h"

using namespace desk;

namespace {

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head>
<body style="margin:0"><div style="height:6000px">tall</div>
<script>
window.keys = [];
document.addEventListener('keydown', e => window.keys.push(e.key + (e.ctrlKey ? '+ctrl' : '')));
</script></body></html>)";

class Site : public test_support::LoopbackHttp {
public:
    Site()
    {
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        server_.Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=abc123; Max-Age=3600; Path=/");
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        // A navigation that is redirected to a page loading an image.
        server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/landed");
        });
        server_.Get("/landed", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><img src=\"/pixel.png?from=landed\">", "text/html");
        });
        server_.Get("/pixel.png",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/png"); });
        // A start page that takes its time.
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        server_.Get("/data.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"name\":\"数据\",\"n\":7}", "application/json; charset=utf-8");
        });
        start();
    }
};

class Handler : public NotificationHandler {
public:
    void OnBrowserReady(const BrowserRef& b) override
    {
        if (b->GetBrowserTag() == kPhoneBrowserTag)
            apply_phone_emulation(*b);
        ++ready;
    }
    int OnCaptureRequest(const BrowserRef&, const std::string& url, const std::string&) override
    {
        return url.find("/data.json") != std::string::npos ? 1 : 0;
    }
    void OnCapturedResponse(const BrowserRef&, const std::string& url, const std::string& body,
                            const std::string&) override
    {
        std::lock_guard lock(mutex);
        captured.emplace_back(url, body);
        capturedOnGui = capturedOnGui || QThread::currentThread() == qApp->thread();
    }
    void OnRequestSeen(const std::string& url) override
    {
        std::lock_guard lock(mutex);
        seen.push_back(url);
    }
    bool wasSeen(const std::string& url)
    {
        std::lock_guard lock(mutex);
        return std::find(seen.begin(), seen.end(), url) != seen.end();
    }
    void OnCurrentBrowser(const BrowserRef& b) override
    {
        std::lock_guard lock(mutex);
        current = b;
    }
    int OnKeyEvent(const BrowserRef& b, int keyCode, int second) override
    {
        std::lock_guard lock(mutex);
        keys.push_back({b, keyCode, second});
        return 0;
    }
    std::string OnBeforePopup(const BrowserRef&, const std::string& url) override
    {
        std::lock_guard lock(mutex);
        popups.push_back(url);
        return support::toGbk("我是弹出的窗口");
    }
    void OnLoadError(const BrowserRef& b, const std::string& url, int) override
    {
        std::lock_guard lock(mutex);
        loadErrors.emplace_back(b, url);
    }
    int OnBrowserClose(const BrowserRef& b) override
    {
        std::lock_guard lock(mutex);
        closed.push_back(b);
        return 0;
    }
    struct Key {
        BrowserRef browser;
        int code, second;
    };
    std::vector<Key> keys;
    std::vector<std::string> popups;
    std::vector<std::string> seen;
    std::vector<std::pair<BrowserRef, std::string>> loadErrors;
    std::vector<BrowserRef> closed;
    std::atomic<int> ready{0};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> captured;
    bool capturedOnGui = false;
    BrowserRef current;
};

// Shared by all tests: one engine, one module.
struct World {
    QTemporaryDir dir;
    Site site;
    Handler handler;
    qt::QtBrowserModule module;
    QWidget window;
    World()
    {
        ModuleSettings s;
        s.cacheFolder = (dir.path() + "/37").toStdString();
        module.ModuleInitialize(&handler, s, true, false);
        window.resize(1000, 800);
        window.show();
    }
    // A browser in a container of its own, loaded and ready.
    BrowserRef open(const std::string& url, const std::string& cache, int tag = 0)
    {
        auto* container = new QWidget(&window);
        container->setGeometry(0, 0, 800, 600);
        container->show();
        const int before = handler.ready;
        BrowserRef b =
            module.CreateBrowser(url, container, 0, 0, 800, 600, (dir.path().toStdString() + "/" + cache), 1, {}, tag);
        EXPECT_TRUE(QTest::qWaitFor([&] { return handler.ready > before; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return evaluateScript(b, "document.readyState") == "complete" && currentUrl(b) == url; }, 30000));
        return b;
    }
    // Waits for the first captured body and returns it: address and body,
    // or nothing when none came.
    std::pair<std::string, std::string> firstCapture()
    {
        const bool came = QTest::qWaitFor(
            [&] {
                std::lock_guard lock(handler.mutex);
                return !handler.captured.empty();
            },
            20000);
        std::lock_guard lock(handler.mutex);
        return came ? handler.captured[0] : std::pair<std::string, std::string>{};
    }
};

World* world = nullptr;

}  // namespace

TEST(QtModuleE2e, BrowserLivesInItsContainerAndScriptsAnswer)
{
    auto* container = new QWidget(&world->window);
    BrowserRef b = world->module.CreateBrowser(world->site.url("/"), container, 0, 0, 640, 480,
                                               world->dir.path().toStdString() + "/s", 1, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(world->module.FirstChildWindow(container), b->GetHostWindow());
    EXPECT_EQ(world->module.BrowserFromWindow(b->GetHostWindow()), b);
    EXPECT_EQ(world->module.BrowserFromWindow(container), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return evaluateScript(b, "document.readyState") == "complete"; }, 30000));

    EXPECT_EQ(evaluateScript(b, "({a: 1, b: 'x', c: [true, null]})"), R"({"a":1,"b":"x","c":[true,null]})");
    EXPECT_EQ(evaluateScript(b, "throw new Error('boom')"), "");
    EXPECT_EQ(evaluateScript(b, "no_such_name.field"), "");
    EXPECT_EQ(evaluateScript(b, "Promise.resolve(6 * 7)"), "42");
    EXPECT_EQ(evaluateScript(b, "'中' + '文' + '😀𠮷'"), "中文😀𠮷");  // UTF-8 both ways, every character
    EXPECT_EQ(evaluateScript(b, "'拼多多'.length"), "3");            // UTF-8 in
    EXPECT_EQ(evaluateScript(b, "'a\xFF' + 'b'"), "a\uFFFD"
                                                  "b");  // a broken byte is repaired, not fatal
    EXPECT_EQ(evaluateScript(b, "undefined"), "");

    // Failed, and why, apart from empty.
    struct Case {
        const char* script;
        bool ok;
        const char* textOrReason;  // the value, or a part of the reason
    };
    const Case cases[] = {
        {"''", true, ""},
        {"undefined", true, ""},
        {"Promise.resolve('')", true, ""},
        {"throw new Error('boom')", false, "boom"},
        {"no_such_name.field", false, "no_such_name"},
        {"Promise.reject(new Error('nope'))", false, "nope"},
    };
    for (const Case& c : cases) {
        const support::Result<std::string> r = scriptValue(b, c.script);
        ASSERT_EQ(r.has_value(), c.ok) << c.script << ": " << r.error();
        if (c.ok)
            EXPECT_EQ(*r, c.textOrReason) << c.script;
        else
            EXPECT_NE(r.error().find(c.textOrReason), std::string::npos) << c.script << ": " << r.error();
    }

    // From a worker: carried to the GUI thread while it keeps serving events.
    std::string fromWorker;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        executeJavaScript(b, "window.marked = 'yes'");
        fromWorker = evaluateScript(b, "window.marked + ':' + location.pathname");
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_EQ(fromWorker, "yes:/");
}

namespace {

// Loads the address and waits until the document is complete.
void loadAndWait(const BrowserRef& b, const std::string& url)
{
    loadUrl(b, url);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return currentUrl(b) == url && evaluateScript(b, "document.readyState") == "complete"; }, 30000));
}

// Ctrl+End, as a run's scroll step sends it, must reach the page and scroll
// it to its end.
void expectCtrlEndScrolls(const BrowserRef& b)
{
    EXPECT_EQ(evaluateScript(b, "String(window.scrollY)"), "0");
    sendKeyEvent(b, 17, 1);
    sendKeyEvent(b, 35, 1);
    sendKeyEvent(b, 35, 2);
    sendKeyEvent(b, 17, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return evaluateScript(b, "String(window.scrollY > 1000)") == "true"; }, 10000));
    EXPECT_EQ(evaluateScript(b, "window.keys.join(',')"), "Control+ctrl,End+ctrl");
}

}  // namespace

// Keys sent the moment a document is complete must not be lost to a page
// that has not shown its first frame yet: a run scrolls right after loads.
TEST(QtModuleE2e, CtrlEndReachesEveryFreshlyLoadedPageAndScrollsIt)
{
    BrowserRef b = world->open(world->site.url("/"), "k");
    for (int load = 0; load < 4; ++load) {
        SCOPED_TRACE(load);
        if (load > 0)
            ASSERT_NO_FATAL_FAILURE(loadAndWait(b, world->site.url("/?load=" + std::to_string(load))));
        expectCtrlEndScrolls(b);
    }
}

// A run goes on while the user looks at another page: the browser's
// container is hidden, and its pages must still load, render and take keys.
// Coming back finds the view where it was.
TEST(QtModuleE2e, ABrowserWhosePageIsOutOfSightStillTakesKeys)
{
    BrowserRef b = world->open(world->site.url("/"), "h");
    auto* view = static_cast<QWidget*>(b->GetHostWindow());
    QWidget* container = view->parentWidget();
    const QRect place = view->geometry();
    world->module.setCurrent(std::static_pointer_cast<qt::QtBrowser>(b));
    auto* other = new QWidget(&world->window);
    container->hide();
    other->show();  // what the user looks at now

    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE(load);
        ASSERT_NO_FATAL_FAILURE(loadAndWait(b, world->site.url("/?away=" + std::to_string(load))));
        EXPECT_EQ(evaluateScript(b, "document.visibilityState"), "visible");
        expectCtrlEndScrolls(b);
    }
    // Still the container's browser, and still the current one.
    EXPECT_EQ(world->module.FirstChildWindow(container), b->GetHostWindow());
    EXPECT_EQ(world->module.current(), b);

    delete other;
    container->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->parentWidget() == container && view->isVisible(); }, 5000));
    EXPECT_EQ(view->geometry(), place);
    EXPECT_EQ(world->module.FirstChildWindow(container), b->GetHostWindow());
}

TEST(QtModuleE2e, CookiesSavedByOneBrowserAreRestoredIntoAFreshOne)
{
    BrowserRef first = world->open(world->site.url("/login"), "c1");
    world->module.setCurrent(std::static_pointer_cast<qt::QtBrowser>(first));
    CookieStoreRef store = world->module.GetCookieStore();
    const support::Result<std::string> read = store->GetCookieText(world->site.url("/"));
    ASSERT_TRUE(read) << read.error();
    const std::string text = *read;
    ASSERT_NE(text.find("abc123"), std::string::npos) << text;

    BrowserRef fresh = world->open(world->site.url("/"), "c2");  // a profile of its own
    EXPECT_EQ(evaluateScript(fresh, "document.cookie"), "");
    world->module.setCurrent(std::static_pointer_cast<qt::QtBrowser>(fresh));
    EXPECT_TRUE(store->SetCookieText(text));
    loadUrl(fresh, world->site.url("/"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return evaluateScript(fresh, "document.cookie") == "sid=abc123"; }, 20000));
    EXPECT_EQ(store->GetCookieText(world->site.url("/")).value_or(std::string()), text);  // and it reads back the same

    // Refusals say why.
    for (const char* bad : {"", "garbage"}) {
        const support::Result<void> set = store->SetCookieText(bad);
        EXPECT_FALSE(set) << bad;
        EXPECT_FALSE(set.error().empty()) << bad;
    }
}

TEST(QtModuleE2e, PddPhoneBrowserPosesAsTheXiaomiPhone)
{
    BrowserRef phone = world->open(world->site.url("/"), "pdd", kPhoneBrowserTag);
    EXPECT_EQ(phone->GetBrowserTag(), 988);
    EXPECT_EQ(evaluateScript(phone, "navigator.userAgent"),
              "Mozilla/5.0 (Linux; U; Android 11; zh-cn; M2012K11AC Build/RKQ1.200826.002) AppleWebKit/537.36 "
              "(KHTML, like Gecko) Version/4.0 Chrome/89.0.4389.116 Mobile Safari/537.36 XiaoMi/MiuiBrowser/15.1.14");
    EXPECT_EQ(evaluateScript(phone, "navigator.platform"), "Linux aarch64");
    EXPECT_EQ(evaluateScript(phone, "String(window.devicePixelRatio)"), "2.75");
    EXPECT_EQ(evaluateScript(phone, "String(navigator.maxTouchPoints)"), "2");
    // Still so after the next navigation.
    loadUrl(phone, world->site.url("/?again"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return currentUrl(phone) == world->site.url("/?again") &&
                   evaluateScript(phone, "document.readyState") == "complete";
        },
        20000));
    EXPECT_EQ(evaluateScript(phone, "String(navigator.maxTouchPoints)"), "2");
    EXPECT_EQ(evaluateScript(phone, "String('ontouchstart' in window)"), "true");
    EXPECT_EQ(evaluateScript(phone, "screen.width + 'x' + screen.height"), "393x873");
    EXPECT_EQ(evaluateScript(phone, "navigator.language"), "zh-CN");

    BrowserRef plain = world->open(world->site.url("/"), "plain");
    EXPECT_EQ(evaluateScript(plain, "navigator.userAgent").find("XiaoMi"), std::string::npos);
    EXPECT_EQ(evaluateScript(plain, "String(window.devicePixelRatio)"), "1");
}

TEST(QtModuleE2e, XhrBodyIsCapturedAndDeliveredOffTheGuiThread)
{
    BrowserRef b = world->open(world->site.url("/"), "cap");
    EXPECT_EQ(evaluateScript(b, "fetch('/data.json').then(r => r.json()).then(j => j.n)"),
              "7");  // the page still gets it
    const auto [url, body] = world->firstCapture();
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(url, world->site.url("/data.json"));
    EXPECT_EQ(body, "{\"name\":\"数据\",\"n\":7}");  // raw UTF-8 bytes
    std::lock_guard lock(world->handler.mutex);
    EXPECT_FALSE(world->handler.capturedOnGui);
    EXPECT_EQ(world->handler.captured.size(), 1u);  // the page itself was not captured
}

namespace {

// Notes, as the first request for `watched` goes out, whether the browser
// was driven yet and whether the module's channel was up.
class FirstRequestHandler : public Handler {
public:
    qt::QtBrowserModule* module = nullptr;
    std::string watched;
    int readyAtFirst = -1;
    bool channelUpAtFirst = false;
    void OnRequestSeen(const std::string& url) override
    {
        // The profile's requests are seen on the GUI thread, the module's.
        if (url == watched && readyAtFirst < 0) {
            readyAtFirst = ready;
            channelUpAtFirst = module->channel().state() == qt::DevToolsChannel::State::Ready;
        }
        Handler::OnRequestSeen(url);
    }
};

std::string titleShown(const BrowserRef& b)
{
    return std::static_pointer_cast<qt::QtBrowser>(b)->view()->title().toStdString();
}

}  // namespace

// A browser's first address loads at once, while the module's DevTools
// channel is still coming up: the page is found afterwards by the address it
// shows, and driven and captured from then on. Two browsers that start on
// the same address cannot be told apart by it: the later one waits on an
// address of its own and loads its first address once it is driven. Each
// browser then drives its own page.
TEST(QtModuleE2e, FirstAddressesLoadBeforeTheChannelIsUpAndEachBrowserDrivesItsOwnPage)
{
    FirstRequestHandler h;
    qt::QtBrowserModule module;  // a channel of its own, started by these browsers
    h.module = &module;
    ModuleSettings settings;
    settings.cacheFolder = (world->dir.path() + "/early37").toStdString();
    module.ModuleInitialize(&h, settings, true, false);
    auto* container = new QWidget(&world->window);
    container->setGeometry(0, 0, 800, 600);
    container->show();
    auto create = [&](const std::string& url, const std::string& cache) {
        auto* holder = new QWidget(container);
        holder->setGeometry(0, 0, 800, 600);
        holder->show();
        return module.CreateBrowser(url, holder, 0, 0, 800, 600, world->dir.path().toStdString() + "/" + cache, 1, {});
    };
    const std::string first = world->site.url("/?early");
    const std::string twin = world->site.url("/?twin");
    h.watched = first;
    BrowserRef early = create(first, "early");
    BrowserRef twinA = create(twin, "twin-a");
    BrowserRef twinB = create(twin, "twin-b");
    ASSERT_TRUE(early && twinA && twinB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.ready >= 3; }, 30000)) << h.ready;
    EXPECT_EQ(h.readyAtFirst, 0) << "the first address waited for the browser's session";
    EXPECT_FALSE(h.channelUpAtFirst) << "the first address waited for the channel";

    const std::pair<BrowserRef, std::string> pages[] = {{early, first}, {twinA, twin}, {twinB, twin}};
    for (const auto& [b, url] : pages)
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return currentUrl(b) == url && evaluateScript(b, "document.readyState") == "complete"; }, 30000))
            << url;
    // Each session is on its browser's own page: what one sets shows in its view only.
    const char* names[] = {"early", "twin-a", "twin-b"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(evaluateScript(pages[i].first, std::string("document.title = '") + names[i] + "'"), names[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QTest::qWaitFor([&] { return titleShown(pages[i].first) == names[i]; }, 10000))
            << names[i] << " shows " << titleShown(pages[i].first);
    // Nothing before the first address in the page's history, waiting or not.
    for (const auto& [b, url] : pages)
        EXPECT_EQ(evaluateScript(b, "String(history.length)"), "1") << url;

    // Captured from then on.
    EXPECT_EQ(evaluateScript(early, "fetch('/data.json?early').then(r => r.json()).then(j => j.n)"), "7");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(h.mutex);
            return !h.captured.empty();
        },
        20000));
    std::lock_guard lock(h.mutex);
    ASSERT_FALSE(h.captured.empty());
    EXPECT_EQ(h.captured[0].first, world->site.url("/data.json?early"));
    EXPECT_EQ(h.captured[0].second, "{\"name\":\"数据\",\"n\":7}");
}

// Of two browsers that start on the same address, the later one waits on an
// address of its own until its session can capture: its first address is
// captured (the other's, loaded at once, is not), and nothing comes before
// it in its history. A page's own request for the waiting scheme is refused,
// not held.
TEST(QtModuleE2e, AHeldFirstAddressIsCapturedAndTheWaitingAddressIsRefusedToPages)
{
    ASSERT_TRUE(qt::QtBrowserModule::waitSchemeRegistered());
    {
        std::lock_guard lock(world->handler.mutex);
        world->handler.captured.clear();
    }
    const std::string first = world->site.url("/data.json?held");
    const int before = world->handler.ready;
    BrowserRef browsers[2];
    for (int i = 0; i < 2; ++i) {
        auto* container = new QWidget(&world->window);
        container->setGeometry(0, 0, 400, 300);
        container->show();
        browsers[i] = world->module.CreateBrowser(first, container, 0, 0, 400, 300,
                                                  world->dir.path().toStdString() + "/held" + std::to_string(i), 1, {});
        ASSERT_TRUE(browsers[i]);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->handler.ready >= before + 2; }, 30000));
    for (const BrowserRef& b : browsers)
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return currentUrl(b) == first && evaluateScript(b, "document.readyState") == "complete"; }, 30000));
    const auto [url, body] = world->firstCapture();
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(url, first);
    EXPECT_EQ(body, "{\"name\":\"数据\",\"n\":7}");
    QTest::qWait(300);
    {
        std::lock_guard lock(world->handler.mutex);
        EXPECT_EQ(world->handler.captured.size(), 1u);
    }
    const BrowserRef& held = browsers[1];
    EXPECT_EQ(evaluateScript(held, "String(history.length)"), "1");
    loadAndWait(held, world->site.url("/"));
    EXPECT_EQ(evaluateScript(held, "new Promise(done => { const i = new Image(); i.onerror = () => done('refused'); "
                                   "i.onload = () => done('loaded'); i.src = 'tarnwick-wait:x'; })"),
              "refused");
}

// A module whose channel waits for the start pages: it opens once no browser
// is loading its first address any more, and the browsers are driven then.
TEST(QtModuleE2e, TheChannelCanOpenAfterTheStartPagesHaveLoaded)
{
    Handler h;
    qt::QtBrowserModule module;
    module.setChannelAfterStartPages(true);
    ModuleSettings settings;
    settings.cacheFolder = (world->dir.path() + "/after37").toStdString();
    module.ModuleInitialize(&h, settings, true, false);
    auto* container = new QWidget(&world->window);
    container->setGeometry(0, 0, 400, 300);
    container->show();
    const std::string slow = world->site.url("/slow?after");
    const std::string quick = world->site.url("/?after");
    BrowserRef a =
        module.CreateBrowser(slow, container, 0, 0, 400, 300, world->dir.path().toStdString() + "/after-a", 1, {});
    BrowserRef b =
        module.CreateBrowser(quick, container, 0, 0, 400, 300, world->dir.path().toStdString() + "/after-b", 1, {});
    ASSERT_TRUE(a && b);
    QTest::qWait(700);  // the slow page is answered after 1.5 s
    EXPECT_EQ(module.channelsOpened(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.ready >= 2; }, 30000));
    EXPECT_EQ(module.channelsOpened(), 1);
    EXPECT_EQ(currentUrl(a), slow);
    EXPECT_EQ(evaluateScript(a, "location.search"), "?after");
    EXPECT_EQ(evaluateScript(b, "location.href"), quick);
}

// F9's tool window: one per browser, inspecting that browser's page.
TEST(QtModuleE2e, DevToolsOpenOneWindowOnTheBrowsersPage)
{
    BrowserRef b = world->open(world->site.url("/"), "d");
    auto* view = std::static_pointer_cast<qt::QtBrowser>(b)->view();
    auto toolWindows = [&] {
        std::vector<QWebEngineView*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<QWebEngineView*>(w);
                v && v->isVisible() && v->page() && v->page()->inspectedPage() == view->page())
                out.push_back(v);
        return out;
    };
    EXPECT_TRUE(toolWindows().empty());
    b->ShowDevTools();
    b->ShowDevTools();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toolWindows().empty(); }, 10000));
    EXPECT_EQ(toolWindows().size(), 1u);
    // Closing it and asking again brings a fresh one.
    toolWindows().front()->close();
    QTest::qWait(100);
    EXPECT_TRUE(toolWindows().empty());
    b->ShowDevTools();
    EXPECT_TRUE(QTest::qWaitFor([&] { return toolWindows().size() == 1; }, 10000));
    for (auto* v : toolWindows())
        v->close();
}

TEST(QtModuleE2e, KeysPopupsLoadErrorsAndCloseReachTheHandler)
{
    Handler& h = world->handler;
    BrowserRef b = world->open(world->site.url("/"), "n");
    auto* view = static_cast<QWidget*>(b->GetHostWindow());
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClick(target, Qt::Key_F5);
    QTest::keyClick(target, Qt::Key_F11);
    QTest::qWait(1000);  // keys the page leaves unhandled come back to the view
    {
        std::lock_guard lock(h.mutex);
        ASSERT_EQ(h.keys.size(), 2u);  // once each
        EXPECT_EQ(h.keys[0].browser, b);
        EXPECT_EQ(std::make_pair(h.keys[0].code, h.keys[0].second), std::make_pair(0x74, 0));
        EXPECT_EQ(h.keys[1].code, 0x7A);
    }

    QWidget* container = view->parentWidget();
    b->SetFullscreen(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->parentWidget() == nullptr && view->isFullScreen(); }, 5000));
    b->SetFullscreen(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->parentWidget() == container && !view->isFullScreen(); }, 5000));

    // A popup keeps opening; its frame gets the name the handler gives.
    EXPECT_EQ(evaluateScript(b, "window.child = window.open('/?popup'); window.child ? 'opened' : 'blocked'"),
              "opened");
    EXPECT_TRUE(QTest::qWaitFor([&] { return evaluateScript(b, "window.child.name") == "我是弹出的窗口"; }, 20000));
    {
        std::lock_guard lock(h.mutex);
        ASSERT_FALSE(h.popups.empty());
        EXPECT_EQ(h.popups.back(), world->site.url("/?popup"));
    }

    loadUrl(b, "http://127.0.0.1:1/");  // nothing listens there
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(h.mutex);
            return !h.loadErrors.empty();
        },
        20000));
    {
        std::lock_guard lock(h.mutex);
        EXPECT_EQ(h.loadErrors.back().first, b);
    }

    delete view->parentWidget();  // the container goes, and the browser with it
    {
        std::lock_guard lock(h.mutex);
        ASSERT_FALSE(h.closed.empty());
        EXPECT_EQ(h.closed.back(), b);
    }
    EXPECT_EQ(evaluateScript(b, "1 + 1"), "");  // a closed browser answers nothing
    EXPECT_EQ(currentUrl(b), "");
    // ... and says so.
    const support::Result<std::string> closed = scriptValue(b, "1 + 1");
    EXPECT_FALSE(closed);
    EXPECT_NE(closed.error().find("browser closed"), std::string::npos) << closed.error();
    EXPECT_FALSE(b->GetMainFrame()->GetURL());
}

TEST(QtModuleE2e, EveryRequestIsSeenFromTheFirstNavigationRedirectsAndImagesIncluded)
{
    // A browser of a fresh profile, its first navigation redirected: the
    // handler hears of the address asked for, where it led and the image
    // the page loads, whether or not the browser's DevTools connection is up.
    auto* container = new QWidget(&world->window);
    container->setGeometry(0, 0, 400, 300);
    container->show();
    const std::string first = world->site.url("/hop");
    BrowserRef b =
        world->module.CreateBrowser(first, container, 0, 0, 400, 300, world->dir.path().toStdString() + "/seen", 1, {});
    ASSERT_TRUE(b);
    for (const std::string& url : {first, world->site.url("/landed"), world->site.url("/pixel.png?from=landed")})
        EXPECT_TRUE(QTest::qWaitFor([&] { return world->handler.wasSeen(url); }, 30000)) << url;
}

int main(int argc, char** argv)
{
    qt::QtBrowserModule::prepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        World w;
        world = &w;
        rc = RUN_ALL_TESTS();
        world = nullptr;
    }
    return rc;
}
