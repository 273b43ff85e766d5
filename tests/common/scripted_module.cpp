#include "tests/common/scripted_module.h"

#include <sstream>

#include "desk/browser/call_gate.h"

namespace desk {

// ---- frame

namespace {

// The test's hook first, then the call itself, here and now, so through the
// calling thread's gate here.
bool carryThroughHook(std::mutex& mutex, const std::function<void(const std::string&)>& hookField,
                      const std::string& call, const std::function<void()>& work)
{
    // The hook is copied under the lock, so another thread may replace it through setCallHook
    // while this call is still using its own copy.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex);
        hook = hookField;
    }
    // Outside the lock: the hook may wait, serve events or call the frame.
    if (hook)
        hook(call);
    // The gate's boolean is returned unchanged, and callers treat false as a refused call.
    return pass_call_gate(this_thread_call_gate(), work);
}

}  // namespace

bool ScriptedFrame::carry(const std::string& call, const std::function<void()>& work)
{
    return carryThroughHook(mutex_, hook_, call, work);
}

void ScriptedFrame::setCallHook(std::function<void(const std::string& call)> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void ScriptedFrame::LoadURL(const std::string& url)
{
    // The work takes mutex_ itself because carryThroughHook has already released it before the
    // hook and the gate run. A load both appends to the list of loads and becomes the URL that
    // GetURL reports. LoadURL ignores whether the gate carried the call.
    carry("LoadURL " + url, [&] {
        std::lock_guard lock(mutex_);
        loaded_.push_back(url);
        url_ = url;
    });
}

namespace {
// What a call the gate refused answers, as the real module's does.
support::Failure refused(const std::string& call)
{
    return support::failure(call + ": not sent (the run was stopped)");
}
}  // namespace

support::Result<std::string> ScriptedFrame::GetURL()
{
    std::string url;
    // The URL is copied inside the work, so a refused call returns refused("GetURL") and never
    // reads url_.
    if (!carry("GetURL", [&] {
            std::lock_guard lock(mutex_);
            url = url_;
        }))
        return refused("GetURL");
    return url;
}

void ScriptedFrame::ExecuteJavaScript(const std::string& script)
{
    carry("ExecuteJavaScript " + script, [&] {
        std::lock_guard lock(mutex_);
        executed_.push_back(script);
    });
}

support::Result<std::string> ScriptedFrame::EvaluateScript(const std::string& script)
{
    support::Result<std::string> answer;
    // Every carried script is recorded, whether it is answered from a queue, by the callback or
    // not at all. With neither a queued answer nor a callback, the answer is a default-constructed
    // Result.
    const bool carried = carry("EvaluateScript " + script, [&] {
        std::function<support::Result<std::string>(const std::string&)> callback;
        {
            std::lock_guard lock(mutex_);
            evaluated_.push_back(script);
            auto it = answers_.find(script);
            if (it != answers_.end() && !it->second.empty()) {
                // The answer at the front is popped only while another is waiting behind it, so
                // the last queued answer repeats. For example, after queueing "a" then "b" for one
                // script, the calls return "a", "b", "b", "b", and so on.
                answer = it->second.front();
                if (it->second.size() > 1)
                    it->second.pop_front();
                return;
            }
            // Queued answers for the exact script text win over the callback. The callback is
            // copied here and called outside the lock.
            callback = callback_;
        }
        // Outside the lock: the callback may call back into the frame.
        if (callback)
            answer = callback(script);
    });
    // A refused evaluation is reported under the protocol name "Runtime.evaluate" rather than the
    // text of the call.
    if (!carried)
        return refused("Runtime.evaluate");
    return answer;
}

void ScriptedFrame::queueAnswer(const std::string& script, support::Result<std::string> answer)
{
    std::lock_guard lock(mutex_);
    // Answers for one script are served in the order they were queued.
    answers_[script].push_back(std::move(answer));
}

void ScriptedFrame::setAnswerCallback(std::function<support::Result<std::string>(const std::string&)> callback)
{
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void ScriptedFrame::setURL(const std::string& url)
{
    // Sets the current URL directly, bypassing the hook and the gate and adding nothing to
    // loadedUrls. This is how a test moves the page without a recorded load.
    std::lock_guard lock(mutex_);
    url_ = url;
}

std::vector<std::string> ScriptedFrame::loadedUrls() const
{
    std::lock_guard lock(mutex_);
    return loaded_;
}

std::vector<std::string> ScriptedFrame::executedScripts() const
{
    std::lock_guard lock(mutex_);
    return executed_;
}

std::vector<std::string> ScriptedFrame::evaluatedScripts() const
{
    std::lock_guard lock(mutex_);
    return evaluated_;
}

// ---- browser

ScriptedBrowser::ScriptedBrowser(ScriptedCreation creation) : creation_(std::move(creation))
{
    host_ = hostToken_.get();
    // The frame starts on the creation URL without counting it as a load.
    frame_->setURL(creation_.url);
}

void ScriptedBrowser::setCallHook(std::function<void(const std::string& call)> hook)
{
    // The same hook is given to the frame, so frame calls made through this browser are seen by it
    // too. The frame takes its own lock, so this happens before the browser's lock is taken.
    frame_->setCallHook(hook);
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

bool ScriptedBrowser::carry(const std::string& call, const std::function<void()>& work)
{
    return carryThroughHook(mutex_, hook_, call, work);
}

void ScriptedBrowser::record(std::string call)
{
    // Calls that only need to be recorded, such as ShowDevTools and the overrides below, all pass
    // the hook and the gate and then append their text to calls_.
    carry(call, [&] {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    });
}

void ScriptedBrowser::SendKeyEvent(int virtualKey, int kind)
{
    const std::string call = "Key " + std::to_string(virtualKey) + " " + std::to_string(kind);
    // A key event is kept twice: as a pair for keyEvents, and as the text "Key <key> <kind>" in
    // calls_ so it keeps its order among the other calls.
    carry(call, [&] {
        std::lock_guard lock(mutex_);
        keys_.push_back({virtualKey, kind});
        calls_.push_back(call);
    });
}

void ScriptedBrowser::Reload()
{
    carry("Reload", [&] {
        std::lock_guard lock(mutex_);
        ++reloads_;
        calls_.push_back("Reload");
    });
}

void ScriptedBrowser::ShowDevTools() { record("ShowDevTools"); }

void ScriptedBrowser::SetFullscreen(bool on) { record(std::string("SetFullscreen ") + (on ? "1" : "0")); }

void ScriptedBrowser::SetDeviceMetricsOverride(int width, int height, bool mobile, int screenWidth, int screenHeight,
                                               double deviceScaleFactor, int scalePercent, int visibleWidth,
                                               int visibleHeight)
{
    std::ostringstream s;
    // The arguments are joined with spaces and the bool is written as 1 or 0. For example, (390,
    // 844, true, 390, 844, 3, 100, 390, 844) gives "SetDeviceMetricsOverride 390 844 1 390 844 3
    // 100 390 844".
    s << "SetDeviceMetricsOverride " << width << ' ' << height << ' ' << (mobile ? 1 : 0) << ' ' << screenWidth << ' '
      << screenHeight << ' ' << deviceScaleFactor << ' ' << scalePercent << ' ' << visibleWidth << ' ' << visibleHeight;
    record(s.str());
}

void ScriptedBrowser::SetTouchEmulationEnabled(bool on, int maxTouchPoints)
{
    record(std::string("SetTouchEmulationEnabled ") + (on ? "1" : "0") + " " + std::to_string(maxTouchPoints));
}

void ScriptedBrowser::SetUserAgentOverride(const std::string& userAgent, const std::string& acceptLanguage,
                                           const std::string& platform)
{
    // The three strings are joined with '|', so a test can compare the whole override as one text.
    record("SetUserAgentOverride " + userAgent + "|" + acceptLanguage + "|" + platform);
}

std::vector<std::string> ScriptedBrowser::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ScriptedKeyEvent> ScriptedBrowser::keyEvents() const
{
    std::lock_guard lock(mutex_);
    return keys_;
}

int ScriptedBrowser::reloadCount() const
{
    std::lock_guard lock(mutex_);
    return reloads_;
}

// ---- cookie store

support::Result<std::string> ScriptedCookieStore::GetCookieText(const std::string& url)
{
    std::string text;
    // The cookie store has no hook, only the gate. Each requested URL is recorded, and a URL with
    // no text set answers with empty text rather than a failure.
    if (!pass_call_gate(this_thread_call_gate(), [&] {
            std::lock_guard lock(mutex_);
            requested_.push_back(url);
            auto it = byUrl_.find(url);
            if (it != byUrl_.end())
                text = it->second;
        }))
        return refused("Network.getCookies");
    return text;
}

support::Result<void> ScriptedCookieStore::SetCookieText(const std::string& text)
{
    bool accepted = false;
    if (!pass_call_gate(this_thread_call_gate(), [&] {
            std::lock_guard lock(mutex_);
            restored_.push_back(text);
            // Every text is recorded, even one that is then rejected. Empty text is accepted only
            // after setAcceptsEmpty(true); otherwise the call fails with "no cookie text".
            accepted = !text.empty() || acceptsEmpty_;
        }))
        return refused("Network.setCookies");
    if (!accepted)
        return support::failure("no cookie text");
    return support::ok();
}

void ScriptedCookieStore::setCookieText(const std::string& url, std::string text)
{
    std::lock_guard lock(mutex_);
    byUrl_[url] = std::move(text);
}

void ScriptedCookieStore::setAcceptsEmpty(bool accepts)
{
    std::lock_guard lock(mutex_);
    acceptsEmpty_ = accepts;
}

std::vector<std::string> ScriptedCookieStore::requestedUrls() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

std::vector<std::string> ScriptedCookieStore::restoredTexts() const
{
    std::lock_guard lock(mutex_);
    return restored_;
}

// ---- module

ScriptedModule::ScriptedModule() = default;

int ScriptedModule::InitializationCef3()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("InitializationCef3");
    // Always reports success with 1.
    return 1;
}

void ScriptedModule::addEClass(const std::string& kindName)
{
    std::lock_guard lock(mutex_);
    calls_.push_back("addEClass " + kindName);
    kinds_.push_back(kindName);
}

bool ScriptedModule::ModuleInitialize(NotificationHandler* handler, const ModuleSettings& settings, bool highDpi,
                                      bool otherSwitch)
{
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("ModuleInitialize");
        // The handler is kept for the fire methods and for handler().
        handler_ = handler;
        settings_ = settings;
        highDpi_ = highDpi;
        otherSwitch_ = otherSwitch;
    }
    // The module asks for its command line while it starts, as the real one does.
    if (handler)
        handler->OnBeforeCommandLineProcessing();
    return true;
}

BrowserRef ScriptedModule::CreateBrowser(const std::string& url, WindowHandle parent, int x, int y, int w, int h,
                                         const std::string& cacheFolder, int fixedFlag, const std::string& windowName,
                                         int tag)
{
    // The browser is built before the lock is taken. It is recorded with every creation argument,
    // so the parent lookups below can use them.
    auto b = std::make_shared<ScriptedBrowser>(
        ScriptedCreation{url, parent, x, y, w, h, cacheFolder, fixedFlag, windowName, tag});
    std::lock_guard lock(mutex_);
    calls_.push_back("CreateBrowser " + url);
    browsers_.push_back(b);
    return b;
}

BrowserRef ScriptedModule::BrowserFromWindow(WindowHandle window)
{
    std::lock_guard lock(mutex_);
    // A null window matches nothing, even if a browser were to report a null host window.
    // Otherwise the first browser in creation order whose host window matches is returned.
    if (!window)
        return nullptr;
    for (auto& b : browsers_)
        if (b->GetHostWindow() == window)
            return b;
    return nullptr;
}

WindowHandle ScriptedModule::FirstChildWindow(WindowHandle container)
{
    std::lock_guard lock(mutex_);
    if (!container)
        return nullptr;
    // Returns the host window of the first browser created with this parent.
    for (auto& b : browsers_)
        if (b->creation().parent == container)
            return b->GetHostWindow();
    return nullptr;
}

void ScriptedModule::AppendSwitchWithValue(const std::string& name, const std::string& value)
{
    std::lock_guard lock(mutex_);
    switches_.emplace_back(name, value);
}

std::vector<std::string> ScriptedModule::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> ScriptedModule::classKinds() const
{
    std::lock_guard lock(mutex_);
    return kinds_;
}

ModuleSettings ScriptedModule::settings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

bool ScriptedModule::highDpi() const
{
    std::lock_guard lock(mutex_);
    return highDpi_;
}

bool ScriptedModule::otherSwitch() const
{
    std::lock_guard lock(mutex_);
    return otherSwitch_;
}

std::vector<std::pair<std::string, std::string>> ScriptedModule::switches() const
{
    std::lock_guard lock(mutex_);
    return switches_;
}

std::vector<std::shared_ptr<ScriptedBrowser>> ScriptedModule::browsers() const
{
    std::lock_guard lock(mutex_);
    return browsers_;
}

NotificationHandler* ScriptedModule::handler() const
{
    std::lock_guard lock(mutex_);
    return handler_;
}

void ScriptedModule::fireCurrentBrowser(const BrowserRef& b)
{
    // Each fire method reads the handler through handler() and then calls it outside the lock, so
    // the handler may call the module again.
    if (auto h = handler())
        h->OnCurrentBrowser(b);
}

int ScriptedModule::fireBrowserClose(const BrowserRef& b)
{
    auto h = handler();
    return h ? h->OnBrowserClose(b) : 0;
}

void ScriptedModule::fireBrowserReady(const BrowserRef& b)
{
    if (auto h = handler())
        h->OnBrowserReady(b);
}

int ScriptedModule::fireKeyEvent(const BrowserRef& b, int keyCode, int second)
{
    auto h = handler();
    return h ? h->OnKeyEvent(b, keyCode, second) : 0;
}

std::string ScriptedModule::firePopup(const BrowserRef& b, const std::string& url)
{
    auto h = handler();
    return h ? h->OnBeforePopup(b, url) : std::string();
}

void ScriptedModule::fireLoadError(const BrowserRef& b, const std::string& url, int code)
{
    if (auto h = handler())
        h->OnLoadError(b, url, code);
}

void ScriptedModule::fireCommandLine()
{
    if (auto h = handler())
        h->OnBeforeCommandLineProcessing();
}

int ScriptedModule::fireResponse(const BrowserRef& b, const std::string& url, const std::string& body)
{
    auto h = handler();
    if (!h)
        return 0;
    // Request ids count up per call that has a handler: "scripted-0", "scripted-1", and so on.
    const std::string requestId = "scripted-" + std::to_string(nextRequest_++);
    const int capture = h->OnCaptureRequest(b, url, requestId);
    // The body is delivered only when the handler answers 1 to the capture request. That answer is
    // also returned, so a test can see a declined capture.
    if (capture == 1)
        h->OnCapturedResponse(b, url, body, requestId);
    return capture;
}

void ScriptedModule::fireBrowserLost(const BrowserRef& b, const std::string& reason)
{
    if (auto h = handler())
        h->OnBrowserLost(b, reason);
}

void ScriptedModule::fireBrowserUnavailable(const BrowserRef& b, const std::string& reason)
{
    if (auto h = handler())
        h->OnBrowserUnavailable(b, reason);
}

void ScriptedModule::fireCaptureTooLarge(const BrowserRef& b, const std::string& url, std::uint64_t bytes)
{
    if (auto h = handler())
        h->OnCaptureTooLarge(b, url, bytes);
}

}  // namespace desk
