/*
 * Keeps a shared PostgreSQL ledger that desks push their local runs, run items and observations
 * into, and reads those rows back for the team. connect opens one connection, which the Ledger
 * owns for its lifetime. push needs the ledger tables that ensureSchema creates, because its
 * staging tables copy their columns from those tables with LIKE. A push streams each kind of row
 * with COPY into temporary tables for the session, then merges them into the ledger within the
 * same transaction. Error texts go through why, which adds the address in its shown form.
 */
#include "desk/team/team_ledger.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "desk/team/team_settings.h"

namespace desk::team {
namespace {

// The schema, one entry per version step.
const char* const kMigrations[] = {
    // 0 -> 1
    R"sql(
CREATE TABLE desks (
  desk_id    text PRIMARY KEY,
  name       text NOT NULL DEFAULT '',
  first_push timestamptz NOT NULL DEFAULT now(),
  last_push  timestamptz NOT NULL DEFAULT now());
CREATE TABLE runs (
  desk_id      text NOT NULL REFERENCES desks,
  local_id     bigint NOT NULL,
  platform     text NOT NULL,
  kind         text NOT NULL,
  target       text NOT NULL,
  account      text NOT NULL DEFAULT '',
  started_at   bigint NOT NULL,
  ended_at     bigint NOT NULL DEFAULT 0,
  outcome      text NOT NULL DEFAULT '',
  rows_added   bigint NOT NULL DEFAULT 0,
  duplicates   bigint NOT NULL DEFAULT 0,
  page_reached bigint NOT NULL DEFAULT 0,
  resumed_from bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (desk_id, local_id));
CREATE INDEX runs_by_target ON runs (platform, kind, target, started_at);
CREATE TABLE products (
  platform   text NOT NULL,
  link       text NOT NULL,
  desk_id    text NOT NULL REFERENCES desks,
  title      text NOT NULL DEFAULT '',
  price      text NOT NULL DEFAULT '',
  sales      text NOT NULL DEFAULT '',
  shop_id    text NOT NULL DEFAULT '',
  first_seen bigint NOT NULL DEFAULT 0,
  last_seen  bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (platform, link));
CREATE TABLE run_items (
  desk_id      text NOT NULL REFERENCES desks,
  run_local_id bigint NOT NULL,
  platform     text NOT NULL,
  link         text NOT NULL,
  title        text NOT NULL DEFAULT '',
  price        text NOT NULL DEFAULT '',
  sales        text NOT NULL DEFAULT '',
  shop_id      text NOT NULL DEFAULT '',
  added        boolean NOT NULL DEFAULT false,
  PRIMARY KEY (desk_id, run_local_id, link));
CREATE TABLE observations (
  desk_id      text NOT NULL REFERENCES desks,
  local_id     bigint NOT NULL,
  run_local_id bigint NOT NULL DEFAULT 0,
  platform     text NOT NULL,
  link         text NOT NULL,
  seen_at      bigint NOT NULL,
  title        text NOT NULL DEFAULT '',
  price        text NOT NULL DEFAULT '',
  sales        text NOT NULL DEFAULT '',
  shop_id      text NOT NULL DEFAULT '',
  PRIMARY KEY (desk_id, local_id));
CREATE INDEX observations_by_product ON observations (platform, link, seen_at);
)sql",
};
// Entry i turns schema version i into i+1, so the number of entries is the newest version. The
// static_assert stops the build when an entry is added without raising Ledger::schema_version, or
// the other way round.
constexpr int kMigrationCount = sizeof kMigrations / sizeof kMigrations[0];
static_assert(kMigrationCount == Ledger::schema_version);

// Every desk migrating at the same moment takes this lock first.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7427001)";

// The staging tables of a push: one per session, emptied at each commit.
constexpr const char* kStaging = R"sql(
CREATE TEMP TABLE IF NOT EXISTS stage_runs (LIKE runs INCLUDING DEFAULTS, seq bigserial) ON COMMIT DELETE ROWS;
CREATE TEMP TABLE IF NOT EXISTS stage_items (LIKE run_items INCLUDING DEFAULTS, seq bigserial) ON COMMIT DELETE ROWS;
CREATE TEMP TABLE IF NOT EXISTS stage_observations (LIKE observations INCLUDING DEFAULTS, seq bigserial)
  ON COMMIT DELETE ROWS;
)sql";

// From the staging tables into the ledger. Within one batch the last row
// of a key wins; rows are taken in key order so that two desks upserting
// the same products lock them in the same order.
constexpr const char* kMerge = R"sql(
INSERT INTO runs (desk_id, local_id, platform, kind, target, account, started_at, ended_at, outcome, rows_added,
                  duplicates, page_reached, resumed_from)
SELECT DISTINCT ON (desk_id, local_id) desk_id, local_id, platform, kind, target, account, started_at, ended_at,
       outcome, rows_added, duplicates, page_reached, resumed_from
  FROM stage_runs ORDER BY desk_id, local_id, seq DESC
ON CONFLICT (desk_id, local_id) DO UPDATE SET
  ended_at = EXCLUDED.ended_at, outcome = EXCLUDED.outcome, rows_added = EXCLUDED.rows_added,
  duplicates = EXCLUDED.duplicates, page_reached = EXCLUDED.page_reached, account = EXCLUDED.account;
INSERT INTO run_items (desk_id, run_local_id, platform, link, title, price, sales, shop_id, added)
SELECT DISTINCT ON (desk_id, run_local_id, link) desk_id, run_local_id, platform, link, title, price, sales,
       shop_id, added
  FROM stage_items ORDER BY desk_id, run_local_id, link, seq DESC
ON CONFLICT (desk_id, run_local_id, link) DO UPDATE SET
  title = EXCLUDED.title, price = EXCLUDED.price, sales = EXCLUDED.sales, shop_id = EXCLUDED.shop_id,
  added = run_items.added OR EXCLUDED.added;
INSERT INTO observations (desk_id, local_id, run_local_id, platform, link, seen_at, title, price, sales, shop_id)
SELECT DISTINCT ON (desk_id, local_id) desk_id, local_id, run_local_id, platform, link, seen_at, title, price,
       sales, shop_id
  FROM stage_observations ORDER BY desk_id, local_id, seq DESC
ON CONFLICT (desk_id, local_id) DO NOTHING;
INSERT INTO products (platform, link, desk_id, title, price, sales, shop_id, first_seen, last_seen)
SELECT platform, link, desk_id, title, price, sales, shop_id, first_seen, last_seen FROM (
  SELECT DISTINCT ON (platform, link) platform, link, desk_id, title, price, sales, shop_id,
         min(seen_at) OVER (PARTITION BY platform, link) AS first_seen, seen_at AS last_seen
    FROM stage_observations ORDER BY platform, link, seen_at DESC, seq DESC) latest
 ORDER BY platform, link
ON CONFLICT (platform, link) DO UPDATE SET
  desk_id = CASE WHEN EXCLUDED.last_seen >= products.last_seen THEN EXCLUDED.desk_id ELSE products.desk_id END,
  title = CASE WHEN EXCLUDED.last_seen >= products.last_seen THEN EXCLUDED.title ELSE products.title END,
  price = CASE WHEN EXCLUDED.last_seen >= products.last_seen THEN EXCLUDED.price ELSE products.price END,
  sales = CASE WHEN EXCLUDED.last_seen >= products.last_seen THEN EXCLUDED.sales ELSE products.sales END,
  shop_id = CASE WHEN EXCLUDED.last_seen >= products.last_seen THEN EXCLUDED.shop_id ELSE products.shop_id END,
  first_seen = LEAST(products.first_seen, EXCLUDED.first_seen),
  last_seen = GREATEST(products.last_seen, EXCLUDED.last_seen);
INSERT INTO products (platform, link, desk_id, title, price, sales, shop_id)
SELECT DISTINCT ON (platform, link) platform, link, desk_id, title, price, sales, shop_id
  FROM stage_items ORDER BY platform, link, seq DESC
ON CONFLICT (platform, link) DO NOTHING;
)sql";

// Frees a libpq result when the scope ends, so every early return below still clears it. PQclear
// accepts a null result.
struct ResultGuard {
    PGresult* r;
    ~ResultGuard() { PQclear(r); }
};

// Copies a libpq message, with null giving an empty string, and trims the trailing newlines and
// spaces. Text in the middle, including inner newlines, is kept.
std::string firstLine(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string number(long long v) { return std::to_string(v); }

}  // namespace

// Escapes one value for COPY's text format, where a tab ends a column, a newline ends a row and a
// backslash starts an escape. A title holding a tab becomes a backslash and a 't' instead of
// shifting every later column of its row.
std::string copyField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': break;  // a text column cannot hold it
        default: out += c;
        }
    }
    return out;
}

support::Result<TeamAddress> parseTeamAddress(std::string_view url)
{
    const std::string text(url);
    if (!(text.starts_with("postgresql://") || text.starts_with("postgres://")))
        return support::failure("the team database address must start with postgresql://");
    char* error = nullptr;
    // On a syntax error PQconninfoParse returns null and sets error to a message that must be
    // freed with PQfreemem.
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (!options) {
        // libpq quotes the address, password and all, in some of its words.
        std::string why = without_password(firstLine(error), text);
        PQfreemem(error);
        return support::failure("cannot read the team database address: " + why);
    }
    // Shown again from its parts, without the password.
    std::string user, host, port, dbname;
    // The option array ends at an entry whose keyword is null. Options the address does not set
    // have a null val and are skipped.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const std::string key = o->keyword;
        if (key == "user")
            user = o->val;
        else if (key == "host")
            host = o->val;
        else if (key == "port")
            port = o->val;
        else if (key == "dbname")
            dbname = o->val;
    }
    PQconninfoFree(options);
    std::string shown = "postgresql://";
    if (!user.empty())
        shown += user + "@";
    // An empty host is shown as localhost. A host starting with '/' is a socket directory and is
    // bracketed, for example [/run/pg].
    shown += host.empty() ? "localhost" : (host.front() == '/' ? "[" + host + "]" : host);
    if (!port.empty())
        shown += ":" + port;
    if (!dbname.empty())
        shown += "/" + dbname;
    return TeamAddress{text, shown};
}

// Takes ownership of the open connection, which the destructor closes. url_ is used only by why,
// to keep the password out of server messages.
Ledger::Ledger(pg_conn* connection, std::string shown, std::string url)
    : connection_(connection), shown_(std::move(shown)), url_(std::move(url))
{}

Ledger::~Ledger() { PQfinish(connection_); }

// Combines what failed, the shown address and the last error libpq recorded on this connection. It
// must run before another command replaces that error.
std::string Ledger::why(const std::string& what) const
{
    return what + " (" + shown_ + "): " + without_password(firstLine(PQerrorMessage(connection_)), url_);
}

// Returns a Ledger only once the connection is up. A failed attempt is closed here and reported
// with the shown address, or with "?" when the address cannot be parsed. A timeoutSeconds of 0 or
// less means 10.
support::Result<std::unique_ptr<Ledger>> Ledger::connect(const TeamAddress& address, int timeoutSeconds)
{
    const std::string timeout = std::to_string(timeoutSeconds > 0 ? timeoutSeconds : 10);
    // verify-full with no root certificate of the user's own checks against
    // the system's CA store.
    std::string rootCert;
    const char* home = std::getenv("HOME");
    const bool ownRoot = home && std::filesystem::exists(std::filesystem::path(home) / ".postgresql/root.crt");
    if (!ownRoot && !std::getenv("PGSSLROOTCERT") && std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt"))
        rootCert = "/etc/ssl/certs/ca-certificates.crt";
    std::vector<const char*> keys{"dbname", "connect_timeout", "application_name", "client_encoding"};
    std::vector<const char*> values{address.url.c_str(), timeout.c_str(), "tarnwick", "UTF8"};
    // The system CA bundle is offered only when there is no ~/.postgresql/root.crt, PGSSLROOTCERT
    // is unset and the address names no sslrootcert, so any of those takes precedence.
    if (!rootCert.empty() && address.url.find("sslrootcert") == std::string::npos) {
        keys.push_back("sslrootcert");
        values.push_back(rootCert.c_str());
    }
    // libpq reads both arrays up to the first null key, so the terminators must be pushed last.
    // values points into timeout and rootCert, which outlive the call.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname: the first "dbname" is the whole address; later keys
    // fill only what it leaves open.
    pg_conn* connection = PQconnectdbParams(keys.data(), values.data(), 1);
    // PQconnectdbParams returns null only when it cannot allocate memory. Any other failure comes
    // back as a connection whose status reports it.
    if (!connection)
        return support::failure("cannot reach the team database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = without_password(firstLine(PQerrorMessage(connection)), address.url);
        PQfinish(connection);
        const auto shown = parseTeamAddress(address.url);
        return support::failure("cannot reach the team database (" + (shown ? shown->shown : std::string("?")) +
                                "): " + why);
    }
    // The server's notices (a staging table that exists already) are not ours to show.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    const auto shown = parseTeamAddress(address.url);
    return std::unique_ptr<Ledger>(new Ledger(connection, shown ? shown->shown : std::string("?"), address.url));
}

// Runs SQL text that may hold several statements. libpq reports the status of the last one, and an
// error stops the rest.
support::Result<void> Ledger::exec(const char* sql)
{
    ResultGuard r{PQexec(connection_, sql)};
    const auto status = PQresultStatus(r.r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return support::failure(why("the team database refused a statement"));
    return support::ok();
}

// Reads the version without a transaction and without creating anything. A missing version table
// counts as 0, and so does an empty one, through coalesce.
support::Result<int> Ledger::schemaVersion()
{
    {
        ResultGuard r{PQexec(connection_, "SELECT to_regclass('tarnwick_schema') IS NULL")};
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
            return support::failure(why("cannot read the team database's schema version"));
        // Boolean results arrive in text form as "t" or "f".
        if (std::string(PQgetvalue(r.r, 0, 0)) == "t")
            return 0;
    }
    ResultGuard r{PQexec(connection_, "SELECT coalesce(max(version), 0) FROM tarnwick_schema")};
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
        return support::failure(why("cannot read the team database's schema version"));
    return std::atoi(PQgetvalue(r.r, 0, 0));
}

// Migrates only when the stored version is older than schema_version. An up-to-date database
// passes the first read without any DDL, and a newer one is refused.
support::Result<void> Ledger::ensureSchema()
{
    // A desk with only the rights to read and write rows finds the schema
    // made and touches no table definition.
    const auto current = schemaVersion();
    if (!current)
        return support::failure(current.error());
    if (*current > schema_version)
        return support::failure("the team database has schema " + std::to_string(*current) +
                                ", newer than this desk's " + std::to_string(schema_version) + "; update the desk");
    if (*current == schema_version)
        return support::ok();
    if (auto r = exec("BEGIN"); !r)
        return r;
    // Every failure after BEGIN goes through fail. It rolls back, so the connection is not left in
    // an aborted transaction, and then returns the original error.
    auto fail = [this](support::Result<void> r) {
        ResultGuard rollback{PQexec(connection_, "ROLLBACK")};
        return r;
    };
    // This transaction-scoped advisory lock is held until COMMIT or ROLLBACK, so desks migrating
    // at the same time run one after another.
    if (auto r = exec(kSchemaLock); !r)
        return fail(r);
    if (auto r = exec("CREATE TABLE IF NOT EXISTS tarnwick_schema (version integer NOT NULL)"); !r)
        return fail(r);
    // The version is read again under the lock, because another desk may have migrated since
    // schemaVersion. If it has, version already equals schema_version and no step runs. max over a
    // newly created empty table is null, so version stays 0.
    int version = 0;
    {
        ResultGuard r{PQexec(connection_, "SELECT max(version) FROM tarnwick_schema")};
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
            return fail(support::failure(why("cannot read the team database's schema version")));
        if (!PQgetisnull(r.r, 0, 0))
            version = std::atoi(PQgetvalue(r.r, 0, 0));
    }
    if (version > schema_version)
        return fail(support::failure("the team database has schema " + std::to_string(version) +
                                     ", newer than this desk's " + std::to_string(schema_version) +
                                     "; update the desk"));
    // For example, a stored 0 with schema_version 1 runs only kMigrations[0]. The steps and the
    // version row commit together or not at all.
    for (int step = version; step < schema_version; ++step)
        if (auto r = exec(kMigrations[step]); !r)
            return fail(r);
    if (version < schema_version) {
        const std::string set =
            "DELETE FROM tarnwick_schema; INSERT INTO tarnwick_schema VALUES (" + std::to_string(schema_version) + ")";
        if (auto r = exec(set.c_str()); !r)
            return fail(r);
    }
    return exec("COMMIT");
}

// Adds the desk, or renames it when the id already exists, as one statement outside any
// transaction.
support::Result<void> Ledger::registerDesk(const std::string& deskId, const std::string& name)
{
    const char* params[] = {deskId.c_str(), name.c_str()};
    ResultGuard r{PQexecParams(connection_,
                               "INSERT INTO desks (desk_id, name) VALUES ($1, $2) "
                               "ON CONFLICT (desk_id) DO UPDATE SET name = EXCLUDED.name",
                               2, nullptr, params, nullptr, nullptr, 0)};
    if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
        return support::failure(why("cannot register this desk in the team database"));
    return support::ok();
}

// Streams a COPY ... FROM STDIN in a single piece. The statement must first put the connection
// into the COPY_IN state. PQputCopyEnd with nullptr ends the copy normally, while passing a
// message ends it as failed, so the server rejects the rows. Empty data sends nothing and copies
// zero rows.
support::Result<void> Ledger::copyRows(const char* copySql, const std::string& data)
{
    {
        ResultGuard r{PQexec(connection_, copySql)};
        if (PQresultStatus(r.r) != PGRES_COPY_IN)
            return support::failure(why("the team database refused the rows"));
    }
    if (!data.empty() && PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1) {
        PQputCopyEnd(connection_, "push abandoned");
        ResultGuard end{PQgetResult(connection_)};
        return support::failure(why("the rows did not reach the team database"));
    }
    if (PQputCopyEnd(connection_, nullptr) != 1)
        return support::failure(why("the rows did not reach the team database"));
    ResultGuard r{PQgetResult(connection_)};
    const bool ok = PQresultStatus(r.r) == PGRES_COMMAND_OK;
    // libpq needs every pending result read, down to null, before the connection accepts another
    // command.
    while (PGresult* more = PQgetResult(connection_))
        PQclear(more);
    if (!ok)
        return support::failure(why("the team database refused the rows"));
    return support::ok();
}

// Sends one batch as a single transaction: the desk row, the staged runs, items and observations,
// and the merge. Any failure rolls all of it back, staged rows included.
support::Result<void> Ledger::push(const std::string& deskId, const Batch& batch)
{
    // The staging tables copy each ledger table's columns and defaults, add seq numbered in
    // arrival order, and are emptied at every COMMIT. They last for the session, so they are
    // created once per connection; staged_ is set only after they are created, so a failed attempt
    // is retried on the next push.
    if (!staged_) {
        if (auto r = exec(kStaging); !r)
            return r;
        staged_ = true;
    }
    if (auto r = exec("BEGIN"); !r)
        return r;
    auto fail = [this](support::Result<void> r) {
        ResultGuard rollback{PQexec(connection_, "ROLLBACK")};
        return r;
    };
    {
        const char* params[] = {deskId.c_str()};
        // The desk row goes first so that every merged row that references desks finds it. An
        // existing desk only gets a new last_push time, not a new name.
        ResultGuard r{PQexecParams(connection_,
                                   "INSERT INTO desks (desk_id) VALUES ($1) "
                                   "ON CONFLICT (desk_id) DO UPDATE SET last_push = now()",
                                   1, nullptr, params, nullptr, nullptr, 0)};
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
            return fail(support::failure(why("cannot register this desk in the team database")));
    }
    // The desk id is escaped once and reused as the first column of every line. Numbers need no
    // escaping.
    const std::string desk = copyField(deskId);
    std::string data;
    if (!batch.runs.empty()) {
        data.clear();
        for (const auto& run : batch.runs) {
            // Writes one line per run, with columns in the order of the COPY column list below, so
            // changing one list means changing the other.
            data += desk + '\t' + number(run.localId) + '\t' + copyField(run.platform) + '\t' + copyField(run.kind) +
                    '\t' + copyField(run.target) + '\t' + copyField(run.account) + '\t' + number(run.startedAt) + '\t' +
                    number(run.endedAt) + '\t' + copyField(run.outcome) + '\t' + number(run.rowsAdded) + '\t' +
                    number(run.duplicates) + '\t' + number(run.pageReached) + '\t' + number(run.resumedFrom) + '\n';
        }
        if (auto r = copyRows("COPY stage_runs (desk_id, local_id, platform, kind, target, account, started_at, "
                              "ended_at, outcome, rows_added, duplicates, page_reached, resumed_from) FROM STDIN",
                              data);
            !r)
            return fail(r);
    }
    if (!batch.items.empty()) {
        data.clear();
        for (const auto& item : batch.items) {
            // added is written as t or f, the text form PostgreSQL reads for a boolean.
            data += desk + '\t' + number(item.runLocalId) + '\t' + copyField(item.platform) + '\t' +
                    copyField(item.link) + '\t' + copyField(item.title) + '\t' + copyField(item.price) + '\t' +
                    copyField(item.sales) + '\t' + copyField(item.shopId) + '\t' + (item.added ? "t" : "f") + '\n';
        }
        if (auto r = copyRows("COPY stage_items (desk_id, run_local_id, platform, link, title, price, sales, "
                              "shop_id, added) FROM STDIN",
                              data);
            !r)
            return fail(r);
    }
    if (!batch.observations.empty()) {
        data.clear();
        for (const auto& o : batch.observations) {
            data += desk + '\t' + number(o.localId) + '\t' + number(o.runLocalId) + '\t' + copyField(o.platform) +
                    '\t' + copyField(o.link) + '\t' + number(o.seenAt) + '\t' + copyField(o.title) + '\t' +
                    copyField(o.price) + '\t' + copyField(o.sales) + '\t' + copyField(o.shopId) + '\n';
        }
        if (auto r = copyRows("COPY stage_observations (desk_id, local_id, run_local_id, platform, link, seen_at, "
                              "title, price, sales, shop_id) FROM STDIN",
                              data);
            !r)
            return fail(r);
    }
    // DISTINCT ON with seq DESC keeps the last staged copy of each key. For an existing run, the
    // end, outcome, counts and account are replaced. An item's added stays true once set, and
    // existing observations are never changed. A product takes the newest observation in the batch
    // and the earliest seen_at as first_seen. It overwrites the stored title, price, sales, shop
    // and desk only when its last_seen is not older: a stored 500 against an incoming 400 keeps
    // the stored values and last_seen 500. Products seen only in items are inserted with default
    // times and never change an existing product.
    if (auto r = exec(kMerge); !r)
        return fail(r);
    if (auto r = exec("COMMIT"); !r)
        return fail(r);
    return support::ok();
}

// Returns every desk as a (desk_id, name) pair, ordered by name and then by id.
support::Result<std::vector<std::pair<std::string, std::string>>> Ledger::desks()
{
    ResultGuard r{PQexecParams(connection_, "SELECT desk_id, name FROM desks ORDER BY name, desk_id", 0, nullptr,
                               nullptr, nullptr, nullptr, 0)};
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
        return support::failure(why("cannot read the team's desks"));
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < PQntuples(r.r); ++i)
        out.emplace_back(PQgetvalue(r.r, i, 0), PQgetvalue(r.r, i, 1));
    return out;
}

// An empty filter field matches every value in its column. A limit of 0 or less means 500. Rows
// come newest start first, with ties ordered by desk and then by newest local id.
support::Result<std::vector<TeamRun>> Ledger::runs(const RunFilter& filter)
{
    const std::string limit = std::to_string(filter.limit > 0 ? filter.limit : 500);
    const char* params[] = {filter.deskId.c_str(), filter.platform.c_str(), filter.target.c_str(),
                            filter.account.c_str(), limit.c_str()};
    ResultGuard r{PQexecParams(
        connection_,
        "SELECT r.desk_id, d.name, r.local_id, r.platform, r.kind, r.target, r.account, r.started_at, r.ended_at, "
        "r.outcome, r.rows_added, r.duplicates, r.page_reached, r.resumed_from "
        "FROM runs r JOIN desks d USING (desk_id) "
        "WHERE ($1 = '' OR r.desk_id = $1) AND ($2 = '' OR r.platform = $2) AND ($3 = '' OR r.target = $3) "
        "AND ($4 = '' OR r.account = $4) ORDER BY r.started_at DESC, r.desk_id, r.local_id DESC LIMIT $5::integer",
        5, nullptr, params, nullptr, nullptr, 0)};
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
        return support::failure(why("cannot read the team's runs"));
    std::vector<TeamRun> out;
    for (int i = 0; i < PQntuples(r.r); ++i) {
        // Values arrive as text, and integer columns are parsed with atoll. RunRow is filled by
        // position, so its field order must follow the SELECT.
        auto text = [&](int c) { return std::string(PQgetvalue(r.r, i, c)); };
        auto integer = [&](int c) { return std::atoll(PQgetvalue(r.r, i, c)); };
        TeamRun run;
        run.deskId = text(0);
        run.deskName = text(1);
        run.run = RunRow{integer(2), text(3), text(4),     text(5),     text(6),     integer(7),
                         integer(8), text(9), integer(10), integer(11), integer(12), integer(13)};
        out.push_back(std::move(run));
    }
    return out;
}

// Returns every observation of one product from all desks, oldest first.
support::Result<std::vector<TeamObservation>> Ledger::observations(const std::string& platform, const std::string& link)
{
    const char* params[] = {platform.c_str(), link.c_str()};
    ResultGuard r{PQexecParams(connection_,
                               "SELECT desk_id, local_id, run_local_id, platform, link, seen_at, title, price, sales, "
                               "shop_id FROM observations WHERE platform = $1 AND link = $2 "
                               "ORDER BY seen_at, desk_id, local_id",
                               2, nullptr, params, nullptr, nullptr, 0)};
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
        return support::failure(why("cannot read the product's history"));
    std::vector<TeamObservation> out;
    for (int i = 0; i < PQntuples(r.r); ++i) {
        auto text = [&](int c) { return std::string(PQgetvalue(r.r, i, c)); };
        auto integer = [&](int c) { return std::atoll(PQgetvalue(r.r, i, c)); };
        out.push_back({text(0), ObservationRow{integer(1), integer(2), text(3), text(4), integer(5), text(6), text(7),
                                               text(8), text(9)}});
    }
    return out;
}

// Returns one desk's items for one run, ordered by link. runLocalId is sent as text and cast to
// bigint by the server.
support::Result<std::vector<RunItemRow>> Ledger::runItems(const std::string& deskId, long long runLocalId)
{
    const std::string run = std::to_string(runLocalId);
    const char* params[] = {deskId.c_str(), run.c_str()};
    ResultGuard r{
        PQexecParams(connection_,
                     "SELECT run_local_id, platform, link, title, price, sales, shop_id, added FROM run_items "
                     "WHERE desk_id = $1 AND run_local_id = $2::bigint ORDER BY link",
                     2, nullptr, params, nullptr, nullptr, 0)};
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
        return support::failure(why("cannot read the run's products"));
    std::vector<RunItemRow> out;
    for (int i = 0; i < PQntuples(r.r); ++i) {
        auto text = [&](int c) { return std::string(PQgetvalue(r.r, i, c)); };
        out.push_back(RunItemRow{std::atoll(PQgetvalue(r.r, i, 0)), text(1), text(2), text(3), text(4), text(5),
                                 text(6), text(7) == "t"});
    }
    return out;
}

}  // namespace desk::team
