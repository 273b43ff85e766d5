// ratio team push: the pusher taking 100 000 run rows (and the products and
// sightings they bring) from the store's outbox into the ledger, against
// COPY of the same rows into the same tables through libpq with nothing of
// ours in between. Both on a PostgreSQL server started here.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/postgres_server.h"
#include "desk/store/store.h"
#include "desk/team/team_sync.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Turns a steady-clock span into fractional seconds for the printed timings.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs one statement on the bare connection and ends the process with status 1 for any result
// other than command-ok or tuples-ok, printing the first 60 characters of the statement with the
// server's message.
void run(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// Sends a COPY … FROM STDIN statement, streams all of `data` in one PQputCopyData call, ends the
// copy and requires a command-ok result; the rows must already be in COPY text form,
// tab-separated, one per line.
void copy(PGconn* c, const std::string& sql, const std::string& data)
{
    PGresult* r = PQexec(c, sql.c_str());
    PQclear(r);
    PQputCopyData(c, data.data(), static_cast<int>(data.size()));
    PQputCopyEnd(c, nullptr);
    r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "copy: %s\n", PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
    // The connection takes no new command until PQgetResult has returned null, so the leftover
    // results are drained here.
    while ((r = PQgetResult(c)))
        PQclear(r);
}

}  // namespace

int main()
{
    constexpr int kRows = 100000;
    test_support::PostgresServer pg;
    // Two databases, so the push and the plain COPY each fill empty tables of their own.
    pg.sql("CREATE DATABASE ours; CREATE DATABASE bare;");
    const std::string ours =
        pg.url(test_support::PostgresServer::kAdmin, test_support::PostgresServer::kAdminPassword, "ours");
    const std::string bare =
        pg.url(test_support::PostgresServer::kAdmin, test_support::PostgresServer::kAdminPassword, "bare");
    {
        // The schema is made only in "bare" here, because the COPY path makes no tables; desk-a is
        // registered there because every COPY line names desk-a. The ledger goes out of scope
        // before anything is timed.
        auto ledger = desk::team::Ledger::connect(*desk::team::parseTeamAddress(bare));
        if (!ledger || !(*ledger)->ensureSchema() || !(*ledger)->registerDesk("desk-a", "a"))
            return 1;
    }

    // A directory per process id, cleared first in case an earlier process with the same id left a
    // store there.
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-team-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = desk::Store::open((dir / desk::Store::file_name).string());
    std::shared_ptr<desk::Store> store = std::move(opened.store);
    // The outbox is switched on before any write, so the writes below are queued for takeOutbox
    // and pushPending.
    if (!store || !store->setOutbox(true))
        return 1;
    const long long start = 1797120000000;
    const long long runId = store->beginRun(0, desk::RunKind::Shop, "688000001", start);
    std::vector<desk::StoreWrite> writes;
    // Every row has its own title and link, e.g. row 7 gets goods_id=500000007, and its own time,
    // start + 7.
    for (int i = 0; i < kRows; ++i) {
        desk::StoreWrite w;
        w.kind = desk::StoreWrite::Kind::Added;
        w.platform = 0;
        w.position = i;
        w.collect = false;
        w.runId = runId;
        w.at = start + i;
        w.row = desk::StoredRow{"商品标题 " + std::to_string(i) + " 加厚款 家用",
                                "https://mobile.yangkeduo.com/goods.html?goods_id=" + std::to_string(500000000 + i),
                                "12.90", "1.2万+", "688000001"};
        writes.push_back(std::move(w));
    }
    // Ends the run after the last row's time (start + 3600000 > start + kRows − 1), so the run
    // carries an end time.
    desk::StoreWrite end;
    end.kind = desk::StoreWrite::Kind::RunEnded;
    end.runId = runId;
    end.at = start + 3600000;
    writes.push_back(end);
    if (!store->apply(writes))
        return 1;

    // The same rows as COPY data, read once from the outbox (not timed).
    auto rows = store->takeOutbox(10 * kRows);
    if (!rows)
        return 1;
    // The names are fixed to "pdd" and "finished", the same words the COPY text below writes
    // literally, so both paths file the same values.
    const desk::team::LedgerNames names{[](int) { return std::string("pdd"); },
                                        [](int) { return std::string("finished"); }};
    const desk::team::Batch batch = *desk::team::toBatch(*rows, names);
    std::string runsData, itemsData, observationsData, productsData;
    // Columns in the order of the runs COPY list; account is the empty field between target and
    // started_at (in COPY text an empty field is empty text, not NULL), and the last three columns
    // are 0.
    for (const auto& r : batch.runs)
        runsData += "desk-a\t" + std::to_string(r.localId) + "\tpdd\tshop\t" + r.target + "\t\t" +
                    std::to_string(r.startedAt) + "\t" + std::to_string(r.endedAt) + "\tfinished\t" +
                    std::to_string(r.rowsAdded) + "\t0\t0\t0\n";
    // Link and title go through copyField; price, sales and shop id are written as they are; the
    // final "t" is COPY's text for true in `added`.
    for (const auto& i : batch.items)
        itemsData += "desk-a\t" + std::to_string(i.runLocalId) + "\tpdd\t" + desk::team::copyField(i.link) + "\t" +
                     desk::team::copyField(i.title) + "\t" + i.price + "\t" + i.sales + "\t" + i.shopId + "\tt\n";
    for (const auto& o : batch.observations) {
        observationsData += "desk-a\t" + std::to_string(o.localId) + "\t" + std::to_string(o.runLocalId) + "\tpdd\t" +
                            desk::team::copyField(o.link) + "\t" + std::to_string(o.seenAt) + "\t" +
                            desk::team::copyField(o.title) + "\t" + o.price + "\t" + o.sales + "\t" + o.shopId + "\n";
        // One products line per observation, with seenAt as both first_seen and last_seen.
        productsData += "pdd\t" + desk::team::copyField(o.link) + "\tdesk-a\t" + desk::team::copyField(o.title) + "\t" +
                        o.price + "\t" + o.sales + "\t" + o.shopId + "\t" + std::to_string(o.seenAt) + "\t" +
                        std::to_string(o.seenAt) + "\n";
    }

    // Ours: everything pending, from the outbox to the ledger.
    desk::team::SyncSettings settings;
    settings.store = store;
    settings.address = *desk::team::parseTeamAddress(ours);
    settings.deskId = "desk-a";
    settings.deskName = "a";
    settings.names = names;
    // Times a read of the outbox alone and discards the rows, to show how much of the push reading
    // could take.
    const auto readStart = Clock::now();
    {
        auto again = store->takeOutbox(10 * kRows);
        std::printf("reading the outbox alone: %.3f s\n", seconds(Clock::now() - readStart));
    }
    const auto ourStart = Clock::now();
    const auto status = desk::team::pushPending(settings);
    const double ourTime = seconds(Clock::now() - ourStart);
    // Success means no reason was given and nothing is left pending.
    if (!status.reason.empty() || status.pending != 0) {
        std::fprintf(stderr, "push failed: %s\n", status.reason.c_str());
        return 1;
    }

    // Bare: COPY straight into the tables, one transaction.
    PGconn* c = PQconnectdb(bare.c_str());
    // The clock starts after connecting, so only the four COPYs and the transaction are timed.
    const auto bareStart = Clock::now();
    // All four COPYs in one transaction, committed together as a single batch.
    run(c, "BEGIN");
    copy(c,
         "COPY runs (desk_id, local_id, platform, kind, target, account, started_at, ended_at, outcome, rows_added, "
         "duplicates, page_reached, resumed_from) FROM STDIN",
         runsData);
    copy(c, "COPY run_items (desk_id, run_local_id, platform, link, title, price, sales, shop_id, added) FROM STDIN",
         itemsData);
    copy(c,
         "COPY observations (desk_id, local_id, run_local_id, platform, link, seen_at, title, price, sales, shop_id) "
         "FROM STDIN",
         observationsData);
    copy(c, "COPY products (platform, link, desk_id, title, price, sales, shop_id, first_seen, last_seen) FROM STDIN",
         productsData);
    run(c, "COMMIT");
    const double bareTime = seconds(Clock::now() - bareStart);
    PQfinish(c);

    std::printf("team push of %d run rows (%zu rows in all): %.3f s\n", kRows,
                batch.runs.size() + batch.items.size() + 2 * batch.observations.size(), ourTime);
    std::printf("COPY of the same rows into the same tables: %.3f s\n", bareTime);
    // Above 1 means the push took longer than the plain COPY.
    std::printf("ratio team push: %.2f\n", ourTime / bareTime);
    // The store is released before its directory is removed.
    store.reset();
    fs::remove_all(dir);
    return 0;
}
