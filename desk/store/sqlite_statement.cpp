/*
 * Owns one prepared sqlite3_stmt, move-only and finalised on destruction; callers bind, step or
 * run, then reset to reuse it. When preparing failed or the connection was closed, the handle is
 * null and every call does nothing: steps give SQLITE_MISUSE and columns read as 0, empty or NULL.
 */
#include "desk/store/sqlite_statement.h"

#include <utility>

#include "desk/store/sqlite_db.h"

namespace desk {

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql)
{
    // Without a handle nothing is prepared and prepareRc_ keeps SQLITE_MISUSE.
    if (db.handle())
        prepareRc_ = sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

SqliteStatement::~SqliteStatement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), prepareRc_(other.prepareRc_)
{}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        prepareRc_ = other.prepareRc_;
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, long long value)
{
    if (stmt_)
        sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view bytes)
{
    // A null pointer would bind NULL; an empty text must stay an empty value.
    static const char empty = 0;
    if (stmt_)
        sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (stmt_)
        sqlite3_bind_null(stmt_, index);
    return *this;
}

int SqliteStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void SqliteStatement::reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        // Cleared bindings read as NULL, so a parameter skipped on the next use binds NULL rather
        // than the previous value.
        sqlite3_clear_bindings(stmt_);
    }
}

int SqliteStatement::run()
{
    int rc = step();
    while (rc == SQLITE_ROW)
        rc = step();
    // Reset runs even after an error, so the statement is ready for the next bind.
    reset();
    return rc;
}

long long SqliteStatement::columnInt(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

std::string SqliteStatement::columnText(int column) const
{
    if (!stmt_)
        return {};
    const void* bytes = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    // NULL and an empty blob both come back empty; columnIsNull tells them apart.
    if (!bytes || size <= 0)
        return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

bool SqliteStatement::columnIsNull(int column) const
{
    return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace desk
