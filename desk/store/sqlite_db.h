#pragma once
// A thin owner of one SQLite connection. Values only ever reach SQL through
// SqliteStatement's bound parameters; exec() is for fixed statement texts.
#include <sqlite3.h>

#include <string>

namespace desk {

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens (flags as sqlite3_open_v2). Returns the SQLite result code; on
    // failure the connection is closed again and error() says why.
    int open(const std::string& path, int flags);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // Runs fixed SQL (no values from outside). Returns the result code.
    int exec(const char* sql);
    // The first column of the first row of a fixed query, as an integer.
    // Returns the result code; value is left alone when there is no row.
    int queryInt(const char* sql, long long& value);

    long long lastInsertId() const;
    std::string error() const;
    // The extended result code of the last failure.
    int errorCode() const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace desk
