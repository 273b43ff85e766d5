#include "desk/app/desk_team.h"

#include "desk/core/accounts.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/team/team_settings.h"

namespace desk {

team::LedgerNames ledger_names(const std::string& dataDir)
{
    team::LedgerNames names;
    names.platform = [](int platform) {
        const auto& infos = platform_infos();
        for (const auto& info : infos)
            if (static_cast<int>(info.platform) == platform)
                return std::string(info.name);
        return std::to_string(platform);
    };
    names.outcome = [](int end) { return std::string(run_end_name(static_cast<RunEnd>(end))); };
    // Read when the batch is made: an account added or renamed since the
    // desk started is named as the book has it now.
    names.account = [dataDir, platform = names.platform](int p,
                                                         const std::string& key) -> support::Result<std::string> {
        const auto book = AccountBook::load(dataDir);
        if (!book)
            return support::failure(book.error());
        for (const auto& a : book->accounts(platform(p), true))
            if (a.folder == key)
                return a.name;
        // A key the book does not know (its list lost): kept apart from
        // the default account rather than merged into it.
        return key;
    };
    return names;
}

DeskTeam team_for_store(const std::shared_ptr<Store>& store, const std::string& dataDir,
                        const std::string& teamDbFromCommandLine)
{
    DeskTeam team;
    const auto url = team::team_db_address(dataDir, teamDbFromCommandLine);
    if (!url) {
        team.error = url.error();
        return team;
    }
    if (url->empty()) {
        if (store)
            (void)store->setOutbox(false);
        return team;
    }
    // Queued from now on even while the address or the server is wrong:
    // once that is put right, nothing gathered meanwhile is missing.
    if (store) {
        if (auto on = store->setOutbox(true); !on) {
            team.error = on.error();
            return team;
        }
    }
    const auto address = team::parseTeamAddress(*url);
    if (!address) {
        team.error = address.error();
        team.badAddress = true;
        return team;
    }
    if (!store) {
        team.error = "the store is not in use, so there is nothing to push";
        return team;
    }
    const auto id = team::desk_id(dataDir);
    if (!id) {
        team.error = id.error();
        return team;
    }
    team::SyncSettings settings;
    settings.store = store;
    settings.address = *address;
    settings.deskId = *id;
    settings.deskName = team::desk_name();
    settings.names = ledger_names(dataDir);
    team.settings = std::move(settings);
    return team;
}

DeskTeam start_desk_team(DeskState& desk, const std::string& teamDbFromCommandLine)
{
    std::shared_ptr<Store> store;
    if (desk.store && desk.store->active() && desk.store->store())
        store = std::shared_ptr<Store>(desk.store, desk.store->store());  // lives as long as the desk's store
    return team_for_store(store, desk.dataDir, teamDbFromCommandLine);
}

}  // namespace desk
