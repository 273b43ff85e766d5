#pragma once
// The team's ledger as both fronts set it up: the address configured for
// the data directory (desk/team/team_settings.h), its desk id, the names the
// ledger files platforms and run ends under, and the store's outbox
// switched on while a team database is set, off otherwise (the desk then
// writes its store as it does alone).
#include <memory>
#include <optional>
#include <string>

#include "desk/core/desk_state.h"
#include "desk/team/team_sync.h"

namespace desk {

struct DeskTeam {
    std::optional<team::SyncSettings> settings;  // set when there is a team database to push to
    std::string error;                           // why not although one is set (never holding its password)
    bool badAddress = false;                     // the address itself is wrong
    bool configured() const { return settings || !error.empty(); }
};

// `dataDir`: where the account book is that names the runs' accounts; a
// removed account keeps its name, the default account is "默认".
team::LedgerNames ledger_names(const std::string& dataDir);

// For a store the caller opened (`Quillan sync`); a null store has nothing
// to push.
DeskTeam team_for_store(const std::shared_ptr<Store>& store, const std::string& dataDir,
                        const std::string& teamDbFromCommandLine);

// For the desk's own store, once prepare_desk_state opened it.
DeskTeam start_desk_team(DeskState& desk, const std::string& teamDbFromCommandLine);

}  // namespace desk
