#pragma once
// What a desk needs to push to the team's ledger, kept per data directory:
// its id (a random UUID made the first time and kept beside the store, so
// that the ledger keys its rows the same way for ever) and the address of
// the team database, which comes from the command line, else the
// TARNWICK_TEAM_DB environment variable, else the setting file (mode 0600,
// as the address may hold a password).
#include <string>
#include <string_view>

#include "desk/store/store.h"
#include "support/result.h"

namespace desk::team {

inline constexpr const char* desk_id_file = "team-desk-id";
inline constexpr const char* team_db_file = "team-db";

// The desk id of the data directory, made and kept when it has none yet.
// A file that does not hold an id is refused rather than replaced: a new id
// would file this desk's rows a second time under another key.
support::Result<std::string> desk_id(const std::string& dataDir);

// The team database's address as configured; empty when there is none.
support::Result<std::string> team_db_address(const std::string& dataDir, const std::string& fromCommandLine);

// Keeps the address in the data directory's setting file, readable by its
// owner only; an empty address removes the file.
support::Result<void> save_team_db(const std::string& dataDir, const std::string& url);

// `text` with every spelling of the address's password (as written in it,
// percent-decoded, in its query) and of PGPASSWORD taken out.
std::string without_password(std::string text, std::string_view url);

// What the ledger calls this desk: the machine's name.
std::string desk_name();

}  // namespace desk::team
