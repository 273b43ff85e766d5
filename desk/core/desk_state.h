#pragma once
// The program-wide objects of the desk: one record per platform, the flags
// the runs and the capture rules share, and the current browser.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "desk/browser/browser.h"
#include "desk/core/page_state.h"
#include "desk/core/verification_flag.h"

namespace desk {

class ProductTable;  // desk/scraping/product_table.h
class RunWorker;     // desk/scraping/run_control.h
class DeskStore;     // desk/scraping/desk_store.h

struct PlatformState {
    explicit PlatformState(Platform p) : platform(p), page(p) {}

    const Platform platform;
    PageState page;
    std::shared_ptr<ProductTable> table;
    std::shared_ptr<RunWorker> worker;       // the run worker of the last start

    std::atomic<int> running{0};             // pdd_running / taobao_running / running_1688 (JD has none)
    std::atomic<unsigned> run_number{0};     // counts the starts: tells one run's captures from the next one's
    std::atomic<int> pages_1688{0};          // 1688 only: page count of the shop being read

    // Pinduoduo only: the JSON text of "has_more" of the last shop goods
    // response ("true", "false", or empty before the first one).
    std::string pddHasMore() const
    {
        std::lock_guard lock(mutex);
        return pdd_has_more_;
    }
    void setPddHasMore(std::string text)
    {
        std::lock_guard lock(mutex);
        pdd_has_more_ = std::move(text);
    }

    BrowserRef browser() const
    {
        std::lock_guard lock(mutex);
        return browser_;
    }
    WindowHandle hostWindow() const
    {
        std::lock_guard lock(mutex);
        return host_;
    }
    void setBrowser(BrowserRef b, WindowHandle host)
    {
        std::lock_guard lock(mutex);
        browser_ = std::move(b);
        host_ = host;
    }

private:
    mutable std::mutex mutex;
    BrowserRef browser_;
    WindowHandle host_ = nullptr;
    std::string pdd_has_more_;
};

struct DeskState {
    DeskState() = default;
    DeskState(const DeskState&) = delete;
    DeskState& operator=(const DeskState&) = delete;

    PlatformState& of(Platform p) { return platforms[static_cast<int>(p)]; }
    PlatformState& pdd() { return of(Platform::Pdd); }
    PlatformState& jd() { return of(Platform::Jd); }
    PlatformState& taobao() { return of(Platform::Taobao); }
    PlatformState& a1688() { return of(Platform::A1688); }

    std::array<PlatformState, 4> platforms{PlatformState(Platform::Pdd), PlatformState(Platform::Jd),
                                           PlatformState(Platform::Taobao), PlatformState(Platform::A1688)};
    VerificationFlag verification_pending;
    std::atomic<int> fullscreen{0};
    std::atomic<int> jd_looked_up{0};

    // The run directory: the folder of the program file, no trailing slash.
    std::string runDir;
    // Where the store lives (desk/core/data_dir.h); the run directory unless set.
    std::string dataDir;
    BrowserModule* module = nullptr;
    // The store of tables and runs; null until opened (desk_store.h).
    std::shared_ptr<DeskStore> store;
    // False for a front whose runs start with empty tables and leave the
    // window's collections alone (command-line runs): their rows go to the
    // store's run history and product history only.
    bool storeCollections = true;

    BrowserRef currentBrowser() const
    {
        std::lock_guard lock(mutex);
        return currentBrowser_;
    }
    CookieStoreRef currentCookieStore() const
    {
        std::lock_guard lock(mutex);
        return currentCookies_;
    }
    void setCurrent(BrowserRef b, CookieStoreRef c)
    {
        std::lock_guard lock(mutex);
        currentBrowser_ = std::move(b);
        currentCookies_ = std::move(c);
    }

    // The browser that opened the latest popup (OnBeforePopup), while it lives.
    BrowserRef popupOpener() const
    {
        std::lock_guard lock(mutex);
        return popupOpener_.lock();
    }
    void setPopupOpener(const BrowserRef& opener)
    {
        std::lock_guard lock(mutex);
        popupOpener_ = opener;
    }

private:
    mutable std::mutex mutex;
    BrowserRef currentBrowser_;
    CookieStoreRef currentCookies_;
    std::weak_ptr<Browser> popupOpener_;
};

}  // namespace desk
