#pragma once
// An in-memory browser module for unit tests: no engine, no window. Every
// call is recorded; a test queues the answers EvaluateScript gives and fires
// the module's notifications by hand. Thread-safe, like the real module.
// Calls are carried out on the calling thread, through its call gate.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desk/browser/browser.h"

namespace desk {

class ScriptedBrowser;

class ScriptedFrame : public Frame {
public:
    void LoadURL(const std::string& url) override;
    support::Result<std::string> GetURL() override;
    void ExecuteJavaScript(const std::string& script) override;
    support::Result<std::string> EvaluateScript(const std::string& script) override;

    // Answers: a queued answer for the exact script wins (one per call, the
    // last one repeats); then the callback; then empty text. An answer may
    // be a failure (support::failure("why")): a script that throws, a lost
    // browser. A call the calling thread's gate refuses fails.
    void queueAnswer(const std::string& script, support::Result<std::string> answer);
    void setAnswerCallback(std::function<support::Result<std::string>(const std::string& script)> callback);
    void setURL(const std::string& url);  // without recording a load
    // Called on the calling thread as each call arrives, before it is
    // carried out, with the call as calls() of the browser names it.
    void setCallHook(std::function<void(const std::string& call)> hook);

    std::vector<std::string> loadedUrls() const;
    std::vector<std::string> executedScripts() const;
    std::vector<std::string> evaluatedScripts() const;

private:
    // The hook, then work through the calling thread's gate (call_gate.h).
    bool carry(const std::string& call, const std::function<void()>& work);

    mutable std::mutex mutex_;
    std::string url_;
    std::vector<std::string> loaded_, executed_, evaluated_;
    std::map<std::string, std::deque<support::Result<std::string>>> answers_;
    std::function<support::Result<std::string>(const std::string&)> callback_;
    std::function<void(const std::string&)> hook_;
};

struct ScriptedKeyEvent {
    int virtualKey;
    int kind;
};

struct ScriptedCreation {
    std::string url;
    WindowHandle parent;
    int x, y, w, h;
    std::string cacheFolder;
    int fixedFlag;
    std::string windowName;
    int tag;
};

class ScriptedBrowser : public Browser {
public:
    ScriptedBrowser(ScriptedCreation creation);

    std::shared_ptr<Frame> GetMainFrame() override { return frame_; }
    void SendKeyEvent(int virtualKey, int kind) override;
    void Reload() override;
    void ShowDevTools() override;
    void SetFullscreen(bool on) override;
    int GetBrowserTag() override { return creation_.tag; }
    void SetDeviceMetricsOverride(int width, int height, bool mobile, int screenWidth, int screenHeight,
                                  double deviceScaleFactor, int scalePercent, int visibleWidth,
                                  int visibleHeight) override;
    void SetTouchEmulationEnabled(bool on, int maxTouchPoints) override;
    void SetUserAgentOverride(const std::string& userAgent, const std::string& acceptLanguage,
                              const std::string& platform) override;
    WindowHandle GetHostWindow() override { return host_; }

    std::shared_ptr<ScriptedFrame> frame() const { return frame_; }
    const ScriptedCreation& creation() const { return creation_; }

    // Everything the browser was asked, in order, as readable texts, e.g.
    // "Reload", "ShowDevTools", "SetFullscreen 1", "Key 35 1",
    // "SetDeviceMetricsOverride 393 873 1 393 873 2.75 100 393 873",
    // "SetTouchEmulationEnabled 1 2", "SetUserAgentOverride <ua>|<lang>|<platform>".
    std::vector<std::string> calls() const;
    std::vector<ScriptedKeyEvent> keyEvents() const;
    int reloadCount() const;
    // The hook of every call to the browser and its frame ("LoadURL <url>",
    // "EvaluateScript <script>", "ExecuteJavaScript <script>", "GetURL" for
    // the frame's); a test holds a call there or acts while it waits.
    void setCallHook(std::function<void(const std::string& call)> hook);

private:
    bool carry(const std::string& call, const std::function<void()>& work);
    void record(std::string call);

    const ScriptedCreation creation_;
    std::shared_ptr<ScriptedFrame> frame_ = std::make_shared<ScriptedFrame>();
    // A unique address that stands for the browser's window.
    std::unique_ptr<char> hostToken_ = std::make_unique<char>();
    WindowHandle host_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<ScriptedKeyEvent> keys_;
    int reloads_ = 0;
    std::function<void(const std::string&)> hook_;
};

class ScriptedCookieStore : public CookieStore {
public:
    support::Result<std::string> GetCookieText(const std::string& url) override;
    support::Result<void> SetCookieText(const std::string& text) override;

    void setCookieText(const std::string& url, std::string text);  // what GetCookieText gives for the URL
    void setAcceptsEmpty(bool accepts);                            // SetCookieText("") succeeds? (default: no)
    std::vector<std::string> requestedUrls() const;
    std::vector<std::string> restoredTexts() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> byUrl_;
    std::vector<std::string> requested_, restored_;
    bool acceptsEmpty_ = false;
};

class ScriptedModule : public BrowserModule {
public:
    ScriptedModule();

    int InitializationCef3() override;
    void addEClass(const std::string& kindName) override;
    bool ModuleInitialize(NotificationHandler* handler, const ModuleSettings& settings, bool highDpi,
                          bool otherSwitch) override;
    BrowserRef CreateBrowser(const std::string& url, WindowHandle parent, int x, int y, int w, int h,
                             const std::string& cacheFolder, int fixedFlag, const std::string& windowName,
                             int tag = 0) override;
    BrowserRef BrowserFromWindow(WindowHandle window) override;
    WindowHandle FirstChildWindow(WindowHandle container) override;
    CookieStoreRef GetCookieStore() override { return cookies_; }
    void AppendSwitchWithValue(const std::string& name, const std::string& value) override;

    // What start-up did.
    std::vector<std::string>
    calls() const;  // "InitializationCef3", "addEClass browser", "ModuleInitialize", "CreateBrowser <url>"
    std::vector<std::string> classKinds() const;
    ModuleSettings settings() const;
    bool highDpi() const;
    bool otherSwitch() const;
    std::vector<std::pair<std::string, std::string>> switches() const;
    std::vector<std::shared_ptr<ScriptedBrowser>> browsers() const;
    std::shared_ptr<ScriptedCookieStore> cookieStore() const { return cookies_; }
    NotificationHandler* handler() const;

    // Notifications, called on the caller's thread.
    void fireCurrentBrowser(const BrowserRef& b);
    int fireBrowserClose(const BrowserRef& b);
    void fireBrowserReady(const BrowserRef& b);
    int fireKeyEvent(const BrowserRef& b, int keyCode, int second = 0);
    std::string firePopup(const BrowserRef& b, const std::string& url);
    void fireLoadError(const BrowserRef& b, const std::string& url, int code);
    void fireCommandLine();
    // Asks OnCaptureRequest and, on 1, delivers the body; returns the answer.
    // Each call is a request of its own.
    int fireResponse(const BrowserRef& b, const std::string& url, const std::string& body);
    void fireBrowserLost(const BrowserRef& b, const std::string& reason);
    void fireBrowserUnavailable(const BrowserRef& b, const std::string& reason);
    void fireCaptureTooLarge(const BrowserRef& b, const std::string& url, std::uint64_t bytes);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_, kinds_;
    ModuleSettings settings_;
    bool highDpi_ = false, otherSwitch_ = false;
    std::vector<std::pair<std::string, std::string>> switches_;
    std::vector<std::shared_ptr<ScriptedBrowser>> browsers_;
    NotificationHandler* handler_ = nullptr;
    std::atomic<unsigned> nextRequest_{1};
    std::shared_ptr<ScriptedCookieStore> cookies_ = std::make_shared<ScriptedCookieStore>();
};

}  // namespace desk
