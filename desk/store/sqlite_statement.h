#pragma once
// A prepared statement: values go in as bound parameters, never as SQL text.
// Texts are the desk's UTF-8 bytes and are bound as blobs, so every byte
// comes back exactly as it went in.
#include <sqlite3.h>

#include <string>
#include <string_view>

namespace desk {

class SqliteDb;

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(SqliteDb& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool valid() const { return stmt_ != nullptr; }
    int prepareResult() const { return prepareRc_; }

    // Parameters count from 1, as in SQLite.
    SqliteStatement& bind(int index, long long value);
    SqliteStatement& bind(int index, std::string_view bytes);  // as a blob
    SqliteStatement& bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Ready for another use: resets and clears the bindings.
    void reset();
    // Steps to the end (for writes); SQLITE_DONE on success.
    int run();

    long long columnInt(int column) const;
    std::string columnText(int column) const;  // blob or text bytes; empty for NULL
    bool columnIsNull(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepareRc_ = SQLITE_MISUSE;
};

}  // namespace desk
