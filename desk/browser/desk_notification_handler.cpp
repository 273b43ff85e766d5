/*
 * Answers the browser module's notifications from the desk's shared state. The cookie store, the
 * capture router and the lost-browser routine are installed under one mutex and copied out under
 * it, then called unlocked. Lost browsers are kept as weak pointers: OnBrowserLost adds one and
 * logs the loss, and OnBrowserReady removes it and logs its return. Both loss notifications also
 * end the runs on that browser through the installed routine. Capture requests and captured bodies
 * pass straight to the router; with no router installed, a capture request gets 0.
 */
#include "desk/browser/desk_notification_handler.h"

#include "desk/core/activity_log.h"
#include "support/text.h"

namespace desk {

DeskNotificationHandler::DeskNotificationHandler(DeskState& desk) : desk_(desk) {}

void DeskNotificationHandler::setCookieStore(CookieStoreRef store)
{
    std::lock_guard lock(mutex_);
    cookies_ = std::move(store);
}

CookieStoreRef DeskNotificationHandler::cookieStore() const
{
    std::lock_guard lock(mutex_);
    // A store set explicitly wins. Otherwise the module's own store is used, or null when there is
    // no module.
    if (cookies_)
        return cookies_;
    return desk_.module ? desk_.module->GetCookieStore() : nullptr;
}

void DeskNotificationHandler::setCaptureRouter(CaptureRequest request, CapturedResponse response)
{
    std::lock_guard lock(mutex_);
    captureRequest_ = std::move(request);
    capturedResponse_ = std::move(response);
}

void DeskNotificationHandler::setBrowserLostRoutine(BrowserLost routine)
{
    std::lock_guard lock(mutex_);
    browserLost_ = std::move(routine);
}

void DeskNotificationHandler::log_for(const BrowserRef& browser, const std::string& messageGbk)
{
    if (!browser)
        return;
    // A browser shared by several platforms gets the line in each of their logs.
    for (auto& platform : desk_.platforms)
        if (platform.browser() == browser)
            log_line(platform.page, messageGbk);
}

void DeskNotificationHandler::end_runs_on(const BrowserRef& browser)
{
    BrowserLost routine;
    {
        std::lock_guard lock(mutex_);
        // The routine is copied under the lock and called after it is released, so the routine may
        // call this handler's setters without locking the non-recursive mutex twice.
        routine = browserLost_;
    }
    if (routine && browser)
        routine(browser);
}

void DeskNotificationHandler::OnBeforeCommandLineProcessing()
{
    if (!desk_.module)
        return;
    // The engine is limited to TLS 1.2 through 1.3; with no module, nothing is appended.
    desk_.module->AppendSwitchWithValue("ssl-version-max", "tls1.3");
    desk_.module->AppendSwitchWithValue("ssl-version-min", "tls1.2");
}

void DeskNotificationHandler::OnCurrentBrowser(const BrowserRef& browser) { desk_.setCurrent(browser, cookieStore()); }

int DeskNotificationHandler::OnBrowserClose(const BrowserRef&)
{
    desk_.setCurrent(nullptr, nullptr);
    return 0;
}

void apply_phone_emulation(Browser& browser)
{
    const int width = 393, height = 873, percent = 100;
    // With percent at 100, the last two arguments work out to 393 × 100 / 100 = 393 and 873, the
    // same as the width and height.
    browser.SetDeviceMetricsOverride(width, height, true, width, height, 2.75, percent, width * percent / 100,
                                     height * percent / 100);
    browser.SetTouchEmulationEnabled(true, 2);
    browser.SetUserAgentOverride(
        "Mozilla/5.0 (Linux; U; Android 11; zh-cn; M2012K11AC Build/RKQ1.200826.002) AppleWebKit/537.36 (KHTML, "
        "like Gecko) Version/4.0 Chrome/89.0.4389.116 Mobile Safari/537.36 XiaoMi/MiuiBrowser/15.1.14",
        "zh-CN,en-US", "Linux aarch64");
}

void DeskNotificationHandler::OnBrowserReady(const BrowserRef& browser)
{
    if (browser && browser->GetBrowserTag() == kPhoneBrowserTag)
        apply_phone_emulation(*browser);
    // A lost browser that is driven again.
    if (browser && forget_lost(browser))
        log_for(browser, support::toGbk(kBrowserBackLine));
}

bool DeskNotificationHandler::forget_lost(const BrowserRef& browser)
{
    std::lock_guard lock(mutex_);
    // Expired entries are swept first, so the list does not keep browsers that are gone.
    std::erase_if(lost_, [](const std::weak_ptr<Browser>& b) { return b.expired(); });
    // The count of erased entries tells whether this browser was on the list.
    return std::erase_if(lost_, [&](const std::weak_ptr<Browser>& b) { return b.lock() == browser; }) > 0;
}

int DeskNotificationHandler::OnKeyEvent(const BrowserRef& browser, int keyCode, int second)
{
    // Only events whose second argument is 0 act; the return is 0 in every case.
    if (second != 0 || !browser)
        return 0;
    switch (keyCode) {
    case 0x78:  // F9
        browser->ShowDevTools();
        break;
    case 0x74:  // F5
        browser->Reload();
        break;
    case 0x7A: {  // F11
        int flag = desk_.fullscreen.load();
        // Flips the shared flag between 0 and 1 atomically; a failed exchange reloads flag with
        // the current value and retries. Starting from 0, the flag becomes 1 and SetFullscreen
        // gets true.
        while (!desk_.fullscreen.compare_exchange_weak(flag, 1 - flag)) {
        }
        browser->SetFullscreen(1 - flag != 0);
        break;
    }
    default: break;
    }
    return 0;
}

std::string DeskNotificationHandler::OnBeforePopup(const BrowserRef& opener, const std::string&)
{
    // A popup that becomes current belongs to the page of its opener.
    desk_.setPopupOpener(opener);
    // The same fixed text, converted to GBK, is returned whatever the popup's address.
    return support::toGbk("我是弹出的窗口");
}

void DeskNotificationHandler::OnLoadError(const BrowserRef&, const std::string&, int)
{
    // Deliberately nothing: the browser shows whatever the engine displays.
}

void DeskNotificationHandler::OnBrowserUnavailable(const BrowserRef& browser, const std::string&)
{
    // A platform browser already looked up says so now; the others when
    // their page is entered (resolve_platform_browser).
    forget_lost(browser);
    log_for(browser, support::toGbk(kUndrivableBrowserLine));
    // A run on it would wait for pages and data that can never come.
    end_runs_on(browser);
}

void DeskNotificationHandler::OnBrowserLost(const BrowserRef& browser, const std::string&)
{
    if (!browser)
        return;
    // Removing the browser before adding it keeps a single entry per browser, even when the same
    // loss is reported twice.
    forget_lost(browser);
    {
        std::lock_guard lock(mutex_);
        lost_.push_back(browser);
    }
    log_for(browser, support::toGbk(kBrowserLostLine));
    // What a run on it was waiting for went with the connection.
    end_runs_on(browser);
}

// The request goes to the router with a null browser and an empty request id.
void DeskNotificationHandler::OnRequestSeen(const std::string& url) { OnCaptureRequest(nullptr, url, {}); }

int DeskNotificationHandler::OnCaptureRequest(const BrowserRef& browser, const std::string& url,
                                              const std::string& requestId)
{
    CaptureRequest request;
    {
        std::lock_guard lock(mutex_);
        request = captureRequest_;
    }
    // With no router installed, the answer is 0.
    return request ? request(browser, url, requestId) : 0;
}

void DeskNotificationHandler::OnCapturedResponse(const BrowserRef& browser, const std::string& url,
                                                 const std::string& body, const std::string& requestId)
{
    CapturedResponse response;
    {
        std::lock_guard lock(mutex_);
        response = capturedResponse_;
    }
    if (response)
        response(browser, url, body, requestId);
}

void DeskNotificationHandler::OnCaptureTooLarge(const BrowserRef& browser, const std::string& url, std::uint64_t)
{
    // The byte count is not used; only the URL is appended to the line.
    log_for(browser, support::toGbk(kCaptureTooLargeLine) + url);
}

}  // namespace desk
