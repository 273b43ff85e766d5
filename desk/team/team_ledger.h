#pragma once
// The team's ledger: one PostgreSQL database that every desk of a team
// pushes its runs, products and observations into. Rows a desk wrote are
// keyed on (desk id, the desk's own id of the row); products on (platform,
// link). Every push is one transaction and pushing the same rows again
// changes nothing, so a push cut in the middle is simply pushed again.
//
// The address is a libpq URL (postgresql://user@host:port/db?sslmode=...).
// The password comes from the address, PGPASSWORD or ~/.pgpass as libpq
// finds it, and never reaches a message of ours: addresses are shown with
// the password taken out. Every value goes to the server as a bound
// parameter or as COPY data.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

struct pg_conn;

namespace desk::team {

struct TeamAddress {
    std::string url;    // as given, for libpq
    std::string shown;  // without its password, for people and logs
};
// Only postgresql:// and postgres:// addresses that libpq can read.
support::Result<TeamAddress> parseTeamAddress(std::string_view url);

// The rows of one push. Times are ms since the epoch (UTC).
struct RunRow {
    long long localId = 0;
    std::string platform;  // the platform's code name, as the command line writes it
    std::string kind;      // "keyword" or "shop"
    std::string target;
    std::string account;
    long long startedAt = 0, endedAt = 0;
    std::string outcome;
    long long rowsAdded = 0, duplicates = 0, pageReached = 0, resumedFrom = 0;
};
struct RunItemRow {
    long long runLocalId = 0;
    std::string platform, link, title, price, sales, shopId;
    bool added = false;
};
struct ObservationRow {
    long long localId = 0;
    long long runLocalId = 0;
    std::string platform, link;
    long long seenAt = 0;
    std::string title, price, sales, shopId;
};
struct Batch {
    std::vector<RunRow> runs;
    std::vector<RunItemRow> items;
    std::vector<ObservationRow> observations;
    bool empty() const { return runs.empty() && items.empty() && observations.empty(); }
    std::size_t size() const { return runs.size() + items.size() + observations.size(); }
};

// What the team view reads back.
struct TeamRun {
    std::string deskId, deskName;
    RunRow run;
};
struct TeamObservation {
    std::string deskId;
    ObservationRow observation;
};
struct RunFilter {
    std::string deskId, platform, target, account;  // empty: any
    int limit = 500;
};

class Ledger {
public:
    // The schema version this desk writes.
    static constexpr int schema_version = 1;

    // Connects (giving up after `timeoutSeconds`). The reason of a failure
    // never holds the password.
    static support::Result<std::unique_ptr<Ledger>> connect(const TeamAddress& address, int timeoutSeconds = 10);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Creates the tables or brings them to schema_version; refuses a
    // database of a newer schema.
    support::Result<void> ensureSchema();
    // Makes the desk known (or renames it).
    support::Result<void> registerDesk(const std::string& deskId, const std::string& name);
    // One transaction: every row of the batch, or none.
    support::Result<void> push(const std::string& deskId, const Batch& batch);

    // The desks known to the ledger, as (id, name), by name.
    support::Result<std::vector<std::pair<std::string, std::string>>> desks();
    support::Result<std::vector<TeamRun>> runs(const RunFilter& filter);
    // A product's observations from every desk, oldest first.
    support::Result<std::vector<TeamObservation>> observations(const std::string& platform, const std::string& link);
    // The products one run met, as (link, title, price, sales, shop id, added).
    support::Result<std::vector<RunItemRow>> runItems(const std::string& deskId, long long runLocalId);

private:
    Ledger(pg_conn* connection, std::string shown, std::string url);
    support::Result<int> schemaVersion();
    support::Result<void> exec(const char* sql);
    support::Result<void> copyRows(const char* copySql, const std::string& data);
    std::string why(const std::string& what) const;

    pg_conn* connection_;
    std::string shown_;
    std::string url_;      // only to take its password out of the server's words
    bool staged_ = false;  // the session's staging tables are made
};

// COPY text format: a field with backslash, tab, newline and CR escaped.
std::string copyField(std::string_view text);

}  // namespace desk::team
