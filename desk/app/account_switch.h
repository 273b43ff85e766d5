#pragma once
// Which account each platform's page uses, and taking another one: the
// page's browser leaves its container for one with the chosen account's
// profile, on the platform's start page.
#include <string>
#include <string_view>

#include "desk/browser/module_startup.h"
#include "desk/core/desk_state.h"
#include "support/result.h"

namespace desk {

// Each platform's account := the account book's current one (the default
// account where the book names none, or names one that went). Before the
// browsers are made.
support::Result<void> load_desk_accounts(DeskState& desk);

// True while a run of the platform goes (its worker has not ended).
bool platform_run_going(const DeskState& desk, Platform platform);

// Switches the platform's page to the named account and keeps that choice
// in the book. Refused, with the reason (UTF-8), while the platform runs,
// for an account the book does not have, or with no browser module. The
// new browser is on its way when this returns; its start page loads after.
// The account left keeps its browser aside, on about:blank, until another
// one is left: switching back reuses it.
support::Result<void> switch_platform_account(DeskState& desk, Platform platform, std::string_view name,
                                              const BrowserContainer& container);

// Closes the browser kept aside for the account with this profile folder,
// if there is one: before the folder goes.
void close_aside_browser(DeskState& desk, Platform platform, const std::string& accountFolder);

}  // namespace desk
