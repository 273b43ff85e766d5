#include "desk/store/sqlite_db.h"

#include <mutex>
#include <utility>

namespace desk {

SqliteDb::~SqliteDb() { close(); }

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

int SqliteDb::open(const std::string& path, int flags)
{
    // SQLite counts its memory under a global lock on every allocation
    // unless told not to, before it first starts; we never read the counts.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    close();
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a handle that holds the message.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return rc;
    }
    sqlite3_extended_result_codes(db_, 1);
    return rc;
}

void SqliteDb::close()
{
    if (db_) {
        // Statements are owned by their SqliteStatement objects and must be
        // finalised first; close_v2 defers the close until they are.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

int SqliteDb::exec(const char* sql)
{
    if (!db_)
        return SQLITE_MISUSE;
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int SqliteDb::queryInt(const char* sql, long long& value)
{
    if (!db_)
        return SQLITE_MISUSE;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

long long SqliteDb::lastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

std::string SqliteDb::error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

int SqliteDb::errorCode() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }

}  // namespace desk
