#pragma once
// The desk's answers to the browser module's notifications: the command-line
// switches, the current browser and cookie store, phone emulation of the
// tag-988 browser, F5 / F9 / F11, popups and load errors. Capture decisions
// are handed to a router that the scraping side installs.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desk/browser/browser.h"
#include "desk/core/desk_state.h"

namespace desk {

inline constexpr int kPhoneBrowserTag = 988;

class DeskNotificationHandler : public NotificationHandler {
public:
    explicit DeskNotificationHandler(DeskState& desk);

    // The cookie store the module connects to this handler (after ModuleInitialize).
    void setCookieStore(CookieStoreRef store);
    CookieStoreRef cookieStore() const;

    // The capture rules: asked for every response the module may capture,
    // and handed the bodies it captured (delivery thread), each with the
    // module's id of its request.
    using CaptureRequest = std::function<int(const BrowserRef&, const std::string& url, const std::string& requestId)>;
    using CapturedResponse = std::function<void(const BrowserRef&, const std::string& url, const std::string& body,
                                                const std::string& requestId)>;
    void setCaptureRouter(CaptureRequest request, CapturedResponse response);

    // What ends the runs driving a browser that was lost or cannot be driven
    // any more (GUI thread); the scraping side installs it.
    using BrowserLost = std::function<void(const BrowserRef&)>;
    void setBrowserLostRoutine(BrowserLost routine);

    void OnBeforeCommandLineProcessing() override;
    void OnCurrentBrowser(const BrowserRef& browser) override;
    int OnBrowserClose(const BrowserRef& browser) override;
    void OnBrowserReady(const BrowserRef& browser) override;
    int OnKeyEvent(const BrowserRef& browser, int keyCode, int second) override;
    std::string OnBeforePopup(const BrowserRef& browser, const std::string& url) override;
    void OnLoadError(const BrowserRef& browser, const std::string& url, int code) override;
    void OnBrowserUnavailable(const BrowserRef& browser, const std::string& reason) override;
    void OnBrowserLost(const BrowserRef& browser, const std::string& reason) override;
    // The capture rules hear of every request as it starts too (no request
    // id: nothing is captured for it), so a verification address raises its
    // flag from a browser's very first navigation.
    void OnRequestSeen(const std::string& url) override;
    int OnCaptureRequest(const BrowserRef& browser, const std::string& url, const std::string& requestId) override;
    void OnCapturedResponse(const BrowserRef& browser, const std::string& url, const std::string& body,
                            const std::string& requestId) override;
    void OnCaptureTooLarge(const BrowserRef& browser, const std::string& url, std::uint64_t bytes) override;

private:
    // One line in the log of each platform whose browser this is.
    void log_for(const BrowserRef& browser, const std::string& messageGbk);
    void end_runs_on(const BrowserRef& browser);
    // Takes the browser off the lost list; true when it was on it.
    bool forget_lost(const BrowserRef& browser);

    DeskState& desk_;
    mutable std::mutex mutex_;
    CookieStoreRef cookies_;
    CaptureRequest captureRequest_;
    CapturedResponse capturedResponse_;
    BrowserLost browserLost_;
    std::vector<std::weak_ptr<Browser>> lost_;  // lost and not back yet
};

// The phone the phone-emulated (tag kPhoneBrowserTag) browser poses as.
void apply_phone_emulation(Browser& browser);

}  // namespace desk
