#include "desk/app/account_switch.h"

#include <utility>

#include "desk/core/accounts.h"
#include "desk/scraping/run_control.h"

namespace desk {

support::Result<void> load_desk_accounts(DeskState& desk)
{
    auto book = AccountBook::load(desk.dataDir);
    if (!book)
        return support::failure(book.error());
    for (const auto& info : platform_infos()) {
        const auto account = book->find(info.name, book->current(info.name));
        desk.of(info.platform).setAccount(account ? *account : Account{kDefaultAccountName, "", false});
    }
    return support::ok();
}

bool platform_run_going(const DeskState& desk, Platform platform)
{
    // The worker, not the run flag: a platform whose stop leaves its flag
    // as it was would otherwise count as running for good.
    const PlatformState& state = desk.of(platform);
    return state.worker && !state.worker->finished();
}

support::Result<void> switch_platform_account(DeskState& desk, Platform platform, std::string_view name,
                                              const BrowserContainer& container)
{
    const PlatformInfo& info = platform_info(platform);
    if (platform_run_going(desk, platform))
        return support::failure("采集进行中，不能切换账号：请先停止采集");
    if (!desk.module)
        return support::failure("浏览器尚未启动，不能切换账号");
    auto book = AccountBook::load(desk.dataDir);
    if (!book)
        return support::failure(book.error());
    const auto account = book->find(info.name, name);
    if (!account)
        return support::failure(account.error());
    if (auto set = book->setCurrent(info.name, name); !set)
        return support::failure(set.error());
    if (auto saved = book->save(); !saved)
        return support::failure(saved.error());

    PlatformState& state = desk.of(platform);
    const Account previous = state.account();
    BrowserRef old = state.browser();
    if (!old)
        if (WindowHandle host = desk.module->FirstChildWindow(container.window))
            old = desk.module->BrowserFromWindow(host);
    // The account used before keeps its browser aside: switching back to it
    // only loads the start page again. One aside per platform, the latest.
    PlatformState::AsideBrowser aside = std::exchange(state.aside, {});
    BrowserRef back = aside.browser && aside.accountFolder == account->folder ? aside.browser : nullptr;
    if (aside.browser && !back)
        desk.module->CloseBrowser(aside.browser);
    // The old browser leaves first, so the container holds one browser and
    // nothing more reaches the old profile from its page.
    if (old) {
        if (desk.currentBrowser() == old)
            desk.setCurrent(nullptr, nullptr);
        if (previous.folder != account->folder && desk.module->SetBrowserAside(old))
            state.aside = {old, previous.folder};
        else
            desk.module->CloseBrowser(old);
    }
    state.setAccount(*account);
    BrowserRef browser;
    if (back && desk.module->BringBrowserBack(back, info.browser.startPage())) {
        browser = back;
    } else {
        if (back)
            desk.module->CloseBrowser(back);
        browser = create_platform_browser(*desk.module, desk.runDir, platform, container, info.browser.startPage(),
                                          account->folder);
    }
    state.setBrowser(browser, browser ? browser->GetHostWindow() : nullptr);
    if (!browser)
        return support::failure("浏览器未能创建");
    return support::ok();
}

void close_aside_browser(DeskState& desk, Platform platform, const std::string& accountFolder)
{
    PlatformState& state = desk.of(platform);
    if (!state.aside.browser || state.aside.accountFolder != accountFolder)
        return;
    const BrowserRef aside = std::exchange(state.aside, {}).browser;
    if (desk.module)
        desk.module->CloseBrowser(aside);
}

}  // namespace desk
