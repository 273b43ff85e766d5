#pragma once
// The browser module as the rest of the desk sees it. Operation names follow
// the Chromium Embedded Framework. Every operation may be called from any
// thread; the real module carries calls from workers over to the GUI thread
// and waits for them. Text crossing this interface is GBK, except scripts
// and their values and captured bodies, which are UTF-8 as the page has them
// (product text must keep every character).
//
// An empty reference (nullptr) stands for "no browser": use the free
// functions at the bottom, which do nothing on an empty reference.
//
// Calls that answer with text say "failed, why" apart from "empty": they
// return the text or the reason there is none (no session, the channel was
// lost, the script threw, no answer in time).
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/result.h"

namespace desk {

// An opaque native window: a QWidget* in the real module, any unique pointer
// value in the scripted one. Core code never looks inside.
using WindowHandle = void*;

class Frame {
public:
    virtual ~Frame() = default;
    virtual void LoadURL(const std::string& url) = 0;
    virtual support::Result<std::string> GetURL() = 0;
    // Runs the script without waiting for it.
    virtual void ExecuteJavaScript(const std::string& script) = 0;
    // Runs the script and waits for its completion value: a string as it
    // is, an object or array as its JSON text, undefined as empty text. A
    // script that throws, a lost browser or no answer in time is a failure.
    virtual support::Result<std::string> EvaluateScript(const std::string& script) = 0;
};

class Browser {
public:
    virtual ~Browser() = default;
    virtual std::shared_ptr<Frame> GetMainFrame() = 0;
    // kind 1 = key down, 2 = key up; Windows virtual-key codes (17 Ctrl, 35 End).
    virtual void SendKeyEvent(int virtualKey, int kind) = 0;
    virtual void Reload() = 0;
    virtual void ShowDevTools() = 0;
    virtual void SetFullscreen(bool on) = 0;
    virtual int GetBrowserTag() = 0;
    virtual void SetDeviceMetricsOverride(int width, int height, bool mobile, int screenWidth, int screenHeight,
                                          double deviceScaleFactor, int scalePercent, int visibleWidth,
                                          int visibleHeight) = 0;
    virtual void SetTouchEmulationEnabled(bool on, int maxTouchPoints) = 0;
    virtual void SetUserAgentOverride(const std::string& userAgent, const std::string& acceptLanguage,
                                      const std::string& platform) = 0;
    // The window the browser lives in (the container's first child).
    virtual WindowHandle GetHostWindow() = 0;
    // False when the module cannot drive this browser (scripts, keys and
    // capture would do nothing); runs refuse to start on it.
    virtual bool IsDrivable() { return true; }
};

// The activity-log line (UTF-8) of a browser the module cannot drive.
inline constexpr const char* kUndrivableBrowserLine = "浏览器无法控制：调试通道未能连接，采集无法进行";
// The line of a run start refused for that reason.
inline constexpr const char* kRunRefusedLine = "浏览器无法控制，采集未开始";
// The lines of a browser whose DevTools connection was lost, and of its
// coming back.
inline constexpr const char* kBrowserLostLine = "浏览器连接中断，正在重新连接";
inline constexpr const char* kBrowserBackLine = "浏览器已重新连接";
// The line of a run that ends because its browser was lost.
inline constexpr const char* kRunBrowserLostLine = "浏览器连接中断，采集失败";
// The start of the line of a captured response too large to read; its
// address follows.
inline constexpr const char* kCaptureTooLargeLine = "数据过大，已丢弃：";

using BrowserRef = std::shared_ptr<Browser>;
using FrameRef = std::shared_ptr<Frame>;

class CookieStore {
public:
    virtual ~CookieStore() = default;
    // Cookies that apply to the URL, as a text SetCookieText accepts later.
    virtual support::Result<std::string> GetCookieText(const std::string& url) = 0;
    virtual support::Result<void> SetCookieText(const std::string& text) = 0;
};

using CookieStoreRef = std::shared_ptr<CookieStore>;

// What the module tells the program. Called on whatever thread the module
// uses; OnCaptureRequest must answer quickly, OnCapturedResponse may take
// its time (it runs on a delivery thread, never the GUI thread).
class NotificationHandler {
public:
    virtual ~NotificationHandler() = default;
    virtual void OnBeforeCommandLineProcessing() {}
    virtual void OnCurrentBrowser(const BrowserRef&) {}
    virtual int OnBrowserClose(const BrowserRef&) { return 0; }
    // Also called again when a lost browser is driven again (OnBrowserLost):
    // what was set through the lost connection (emulation) is gone.
    virtual void OnBrowserReady(const BrowserRef&) {}
    virtual int OnKeyEvent(const BrowserRef&, int /*keyCode*/, int /*second*/) { return 0; }
    // Returns the target frame name to give the popup.
    virtual std::string OnBeforePopup(const BrowserRef&, const std::string& /*url*/) { return {}; }
    virtual void OnLoadError(const BrowserRef&, const std::string& /*url*/, int /*code*/) {}
    // The browser cannot be driven (no DevTools session could be had); its
    // page still shows, but scripts, keys and capture do nothing. Reason UTF-8.
    virtual void OnBrowserUnavailable(const BrowserRef&, const std::string& /*reason*/) {}
    // The browser's DevTools connection went away (its channel's page or
    // process died): the calls waiting on it have failed, and responses
    // captured but not yet read will not come. The module connects it again
    // by itself (OnBrowserReady follows), or gives up (OnBrowserUnavailable).
    // GUI thread. Reason UTF-8.
    virtual void OnBrowserLost(const BrowserRef&, const std::string& /*reason*/) {}
    // Every request a browser of the module makes, as its profile sees it
    // before it goes out: navigations and their redirects, frames, scripts,
    // images, beacons, from the very first navigation of a browser and
    // whether or not its DevTools connection is up. Nothing to answer; it
    // must return quickly (the request waits). Any thread.
    virtual void OnRequestSeen(const std::string& /*url*/) {}
    // Asked for every request and redirect. requestId names the request
    // among all the module's requests while it lives; a captured body is
    // handed over with the same id.
    virtual int OnCaptureRequest(const BrowserRef&, const std::string& /*url*/, const std::string& /*requestId*/)
    {
        return 0;
    }
    virtual void OnCapturedResponse(const BrowserRef&, const std::string& /*url*/, const std::string& /*body*/,
                                    const std::string& /*requestId*/)
    {}
    // A captured response longer than the module reads (the HTTP routines'
    // response limit): its body is not read and nothing is delivered.
    // `bytes` is its announced or found length.
    virtual void OnCaptureTooLarge(const BrowserRef&, const std::string& /*url*/, std::uint64_t /*bytes*/) {}
};

struct ModuleSettings {
    std::string cacheFolder;
    std::string acceptLanguageList;
    std::string subprocessPath;
    int sixthSwitch = 0;
    int tenthSwitch = 0;
};

class BrowserModule {
public:
    virtual ~BrowserModule() = default;
    virtual int InitializationCef3() = 0;
    virtual void addEClass(const std::string& kindName) = 0;
    virtual bool ModuleInitialize(NotificationHandler* handler, const ModuleSettings& settings, bool highDpi,
                                  bool otherSwitch) = 0;
    // The new browser becomes the parent's first child window. `tag` is what
    // GetBrowserTag reports (988 marks the phone-emulated one).
    virtual BrowserRef CreateBrowser(const std::string& url, WindowHandle parent, int x, int y, int w, int h,
                                     const std::string& cacheFolder, int fixedFlag, const std::string& windowName,
                                     int tag = 0) = 0;
    virtual BrowserRef BrowserFromWindow(WindowHandle window) = 0;
    // First child window of a container, or nullptr.
    virtual WindowHandle FirstChildWindow(WindowHandle container) = 0;
    // The cookie store the module connects to the notification handler.
    virtual CookieStoreRef GetCookieStore() = 0;
    virtual void AppendSwitchWithValue(const std::string& name, const std::string& value) = 0;
    // Waits until no body captured from `browser`'s requests (any browser's
    // when null) is outstanding: a response decided for capture still on its
    // way, its body being read, or the body not yet handed to the handler
    // and back. At most limitMs, or until a stop is requested. Says whether
    // none is outstanding. A module that hands bodies over at once has none.
    virtual bool AwaitCapturedBodies(const BrowserRef& /*browser*/, std::int64_t /*limitMs*/, std::stop_token)
    {
        return true;
    }
    // Closes the browser and its view (the handler hears OnBrowserClose);
    // the reference stays, inert. Used when a page takes another profile.
    virtual void CloseBrowser(const BrowserRef&) {}
    // Keeps a browser for later instead of closing it: its view leaves its
    // container for a place out of sight and its page goes to about:blank;
    // it stays attached. False where the module cannot (then close it).
    virtual bool SetBrowserAside(const BrowserRef&) { return false; }
    // Brings a browser set aside back into its container as that
    // container's browser, loading the address. False where it cannot.
    virtual bool BringBrowserBack(const BrowserRef&, const std::string& /*url*/) { return false; }
};

// Helpers that do nothing on an empty reference.
inline FrameRef mainFrame(const BrowserRef& b) { return b ? b->GetMainFrame() : nullptr; }
inline void loadUrl(const BrowserRef& b, const std::string& url)
{
    if (auto f = mainFrame(b))
        f->LoadURL(url);
}
// The script's completion value, or why there is none.
inline support::Result<std::string> scriptValue(const BrowserRef& b, const std::string& script)
{
    auto f = mainFrame(b);
    if (!f)
        return support::failure("no browser");
    return f->EvaluateScript(script);
}
// The same, with empty text for a failure.
inline std::string evaluateScript(const BrowserRef& b, const std::string& script)
{
    return scriptValue(b, script).value_or(std::string());
}
inline void executeJavaScript(const BrowserRef& b, const std::string& script)
{
    if (auto f = mainFrame(b))
        f->ExecuteJavaScript(script);
}
// The frame's address; empty without a browser or an answer.
inline std::string currentUrl(const BrowserRef& b)
{
    auto f = mainFrame(b);
    return f ? f->GetURL().value_or(std::string()) : std::string();
}
inline void sendKeyEvent(const BrowserRef& b, int virtualKey, int kind)
{
    if (b)
        b->SendKeyEvent(virtualKey, kind);
}

}  // namespace desk
