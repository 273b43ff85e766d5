#pragma once
// The program-wide objects of the desk: one record per platform, the flags
// the runs and the capture rules share, and the current browser.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "desk/browser/browser.h"
#include "desk/core/accounts.h"
#include "desk/core/pacing.h"
#include "desk/core/page_state.h"
#include "desk/core/platform_info.h"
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
    std::shared_ptr<RunWorker> worker;  // the run worker of the last start

    std::atomic<int> running{0};          // the run flag (a platform whose runs need none leaves it 0)
    std::atomic<unsigned> run_number{0};  // counts the starts: tells one run's captures from the next one's
    std::atomic<int> shop_pages{0};       // page count of the shop being read, where its pages tell it (0: not yet)
    std::atomic<int> looked_up{0};        // a browser looked up once for the program's life: done
    std::atomic<long long> responses_read{0};  // captured data responses handed to the platform's reader
    // Products the runs read off their pages, added or duplicates, counted as
    // they come: what one run read is its growth over the run.
    std::atomic<long long> products_read{0};
    // The platform's pacing, kept across its runs (a back-off goes on from
    // one run to the next); off until the settings are read.
    SharedPacer pacer;

    // State the platform's folder keeps beside its page, of a type of its
    // own (one type per platform); made on first use.
    template <class T>
    T& extension()
    {
        std::lock_guard lock(mutex);
        if (!extension_)
            extension_ = std::make_shared<T>();
        return *static_cast<T*>(extension_.get());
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

    // The account whose profile and saved login the platform's browser uses
    // (the default one until the fronts set it from the account book).
    Account account() const
    {
        std::lock_guard lock(mutex);
        return account_;
    }
    void setAccount(Account a)
    {
        std::lock_guard lock(mutex);
        account_ = std::move(a);
    }

    // The browser of the account used before the current one, kept out of
    // sight so that switching back does not start a browser anew. GUI
    // thread only: only the account switch and removal touch it.
    struct AsideBrowser {
        BrowserRef browser;
        std::string accountFolder;
    };
    AsideBrowser aside;

private:
    mutable std::mutex mutex;
    BrowserRef browser_;
    WindowHandle host_ = nullptr;
    Account account_{kDefaultAccountName, "", false};
    std::shared_ptr<void> extension_;
};

struct DeskState {
    // One record per installed platform, in the registry's order.
    DeskState()
    {
        for (const auto& info : platform_infos())
            platforms.emplace_back(info.platform);
    }
    DeskState(const DeskState&) = delete;
    DeskState& operator=(const DeskState&) = delete;

    PlatformState& of(Platform p) { return platforms.at(static_cast<std::size_t>(p)); }
    const PlatformState& of(Platform p) const { return platforms.at(static_cast<std::size_t>(p)); }

    std::deque<PlatformState> platforms;
    VerificationFlag verification_pending;
    std::atomic<int> fullscreen{0};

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
