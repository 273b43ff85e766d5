#pragma once
// A store file with a damaged page, as a failing disk leaves one: the page
// that holds the last rows of a table is overwritten with bytes no page can
// hold, so a read that reaches it stops with SQLITE_CORRUPT after the rows
// of the pages before it.
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

struct DbPage {
    long long number = 0;  // 1-based; 0: not found
    long long size = 0;
};

// The last leaf page of a table or index of a file no one has open.
inline DbPage lastLeafPage(const std::string& path, const std::string& name)
{
    DbPage page;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?1", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                page.number = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            page.size = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);  // the last connection: the journal goes into the file
    if (!page.number || !page.size)
        return {};
    // Down the right-most pointers of the interior pages to the last leaf.
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        const long long header = (page.number - 1) * page.size + (page.number == 1 ? 100 : 0);
        unsigned char bytes[12] = {};
        in.seekg(header);
        if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
            return {};
        const bool interior = bytes[0] == 0x02 || bytes[0] == 0x05;
        if (!interior)
            return page;
        page.number = (std::uint32_t(bytes[8]) << 24) | (std::uint32_t(bytes[9]) << 16) |
                      (std::uint32_t(bytes[10]) << 8) | std::uint32_t(bytes[11]);
    }
}

// Overwrites the page in the file (which may be open elsewhere).
inline bool damagePage(const std::string& path, const DbPage& page)
{
    if (!page.number || page.number == 1)
        return false;
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((page.number - 1) * page.size);
    const std::string junk(static_cast<std::size_t>(page.size), '\xff');
    return static_cast<bool>(file.write(junk.data(), static_cast<std::streamsize>(junk.size())).flush());
}

}  // namespace test_support
