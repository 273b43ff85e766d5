/*
 * Keeps, for each platform code, an ordered list of named accounts, which account is current, and
 * a counter that names new profile folders. load fills the book from accounts.json, the queries
 * read it, and the mutators change it only in memory until save writes the whole file back. The
 * default account is the entry with an empty folder and sits first in every list. Removing an
 * account only marks it, so find and byFolder can still resolve it.
 */
#include "desk/core/accounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/text.h"

namespace desk {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kFile = "accounts.json";

// Code points in valid UTF-8; -1 when it is not.
long long characters(std::string_view text)
{
    if (!support::isValidUtf8(text))
        return -1;
    long long n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace

std::string account_folder_path(const std::string& runDir, const std::string& folder)
{
    // An empty folder is the default account, which lives directly in runDir + "/4183"; folder
    // "a3" gives runDir + "/4183/a3".
    return runDir + "/4183" + (folder.empty() ? std::string() : "/" + folder);
}

std::string account_profile_path(const std::string& runDir, const std::string& platformProfile,
                                 const std::string& folder)
{
    // The default account keeps the platform's own folder, runDir/4183/<platformProfile>/, while
    // "a3" gets runDir/4183/a3/profile/.
    if (folder.empty())
        return runDir + "/4183/" + platformProfile + "/";
    return account_folder_path(runDir, folder) + "/profile/";
}

std::string account_login_path(const std::string& runDir, const std::string& fileName, const std::string& folder)
{
    // With "cookie.txt": runDir/4183/cookie.txt for the default account, runDir/4183/a3/cookie.txt
    // for "a3".
    return account_folder_path(runDir, folder) + "/" + fileName;
}

support::Result<void> validateAccountName(std::string_view name)
{
    if (name.empty())
        return support::failure("an account needs a name");
    const long long n = characters(name);
    if (n < 0)
        return support::failure("the account name is not valid text");
    if (n > static_cast<long long>(kAccountNameMost))
        return support::failure("the account name is longer than " + std::to_string(kAccountNameMost) + " characters");
    // A per-byte test is enough for the ASCII characters refused here, because every byte of a
    // multi-byte UTF-8 sequence is 0x80 or above and cannot match one.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F ||
            std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
            return support::failure("the account name \"" + std::string(name) +
                                    "\" holds a character a name cannot hold (/ \\ : * ? \" < > | or a control "
                                    "character)");
    if (name == "." || name == ".." || name.front() == ' ' || name.back() == ' ')
        return support::failure("the account name \"" + std::string(name) +
                                "\" cannot be . or .. or begin or end with a space");
    return support::ok();
}

AccountBook::Platform& AccountBook::platformOf(const std::string& code)
{
    // Creates the record on first write, holding only the default account, which is also current,
    // so a mutator never fails on an unknown platform.
    for (auto& p : platforms_)
        if (p.code == code)
            return p;
    platforms_.push_back(Platform{code, {Account{kDefaultAccountName, "", false}}, kDefaultAccountName});
    return platforms_.back();
}

const AccountBook::Platform* AccountBook::findPlatform(const std::string& code) const
{
    // Creates nothing; const readers treat null as a platform that holds only the default account.
    for (const auto& p : platforms_)
        if (p.code == code)
            return &p;
    return nullptr;
}

support::Result<AccountBook> AccountBook::load(const std::string& dir)
{
    AccountBook book;
    book.dir_ = dir;
    const fs::path path = fs::path(dir) / kFile;
    std::error_code ec;
    // A missing file, or one whose presence cannot be checked, yields an empty book that still
    // keeps dir_, so a later save creates the file there.
    if (!fs::exists(path, ec))
        return book;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Bad JSON parses to a discarded value without throwing, which fails the object test below and
    // turns into the readable failure.
    const Json json = Json::parse(text.str(), nullptr, false);
    if (!json.is_object() || !json.contains("platforms") || !json["platforms"].is_object())
        return support::failure("the account list " + path.string() + " cannot be read");
    book.nextFolder_ = json.value("next_folder", 1LL);
    for (const auto& [code, entry] : json["platforms"].items()) {
        Platform p{code, {}, entry.value("current", std::string(kDefaultAccountName))};
        // Entries without a string name are skipped rather than failing the load; folder and
        // removed default to "" and false.
        if (entry.contains("accounts") && entry["accounts"].is_array())
            for (const auto& a : entry["accounts"])
                if (a.is_object() && a.contains("name") && a["name"].is_string())
                    p.accounts.push_back(Account{a["name"].get<std::string>(), a.value("folder", std::string()),
                                                 a.value("removed", false)});
        // The default account is always there and always first.
        if (p.accounts.empty() || p.accounts.front().folder != "")
            p.accounts.insert(p.accounts.begin(), Account{kDefaultAccountName, "", false});
        book.platforms_.push_back(std::move(p));
    }
    return book;
}

support::Result<void> AccountBook::save() const
{
    Json platforms = Json::object();
    for (const auto& p : platforms_) {
        Json accounts = Json::array();
        for (const auto& a : p.accounts)
            accounts.push_back({{"name", a.name}, {"folder", a.folder}, {"removed", a.removed}});
        platforms[p.code] = {{"accounts", accounts}, {"current", p.current}};
    }
    const std::string text = Json{{"platforms", platforms}, {"next_folder", nextFolder_}}.dump(2) + "\n";
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const fs::path path = fs::path(dir_) / kFile;
    const fs::path temporary = fs::path(dir_) / (std::string(kFile) + ".tmp");
    // The text goes first to an owner-only accounts.json.tmp and is synced before rename replaces
    // the real file, so a reader or a crash sees the old book or the new one whole.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return support::failure("cannot write the account list in " + dir_);
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        fs::remove(temporary, ec);
        return support::failure("cannot write the account list in " + dir_);
    }
    return support::ok();
}

std::vector<Account> AccountBook::accounts(const std::string& platform, bool withRemoved) const
{
    const Platform* p = findPlatform(platform);
    // An unknown platform answers with just the default account, the same list platformOf would
    // create for it.
    if (!p)
        return {Account{kDefaultAccountName, "", false}};
    std::vector<Account> list;
    for (const auto& a : p->accounts)
        if (withRemoved || !a.removed)
            list.push_back(a);
    return list;
}

support::Result<Account> AccountBook::find(const std::string& platform, std::string_view name, bool withRemoved) const
{
    for (const auto& a : accounts(platform))
        if (a.name == name)
            return a;
    // Accounts in use win; after them, removed ones are searched from the end, so the newest of
    // several removed accounts with that name is returned.
    if (withRemoved) {
        const auto all = accounts(platform, true);
        for (auto a = all.rbegin(); a != all.rend(); ++a)
            if (a->name == name)
                return *a;
    }
    return support::failure("no account \"" + std::string(name) + "\"; the accounts are: " + namesText(platform));
}

Account AccountBook::byFolder(const std::string& platform, const std::string& folder) const
{
    // Removed accounts count here, so runs recorded under a removed account's folder still resolve
    // to its name.
    for (const auto& a : accounts(platform, true))
        if (a.folder == folder)
            return a;
    return Account{kDefaultAccountName, "", false};
}

std::string AccountBook::current(const std::string& platform) const
{
    const Platform* p = findPlatform(platform);
    return p ? p->current : std::string(kDefaultAccountName);
}

support::Result<void> AccountBook::setCurrent(const std::string& platform, std::string_view name)
{
    if (auto found = find(platform, name); !found)
        return support::failure(found.error());
    platformOf(platform).current = std::string(name);
    return support::ok();
}

support::Result<Account> AccountBook::add(const std::string& platform, std::string_view name)
{
    if (auto valid = validateAccountName(name); !valid)
        return support::failure(valid.error());
    // Only names in use block a new account; a removed account's name can be reused and gets a
    // fresh folder.
    if (find(platform, name))
        return support::failure("there is already an account \"" + std::string(name) + "\"");
    Platform& p = platformOf(platform);
    // With nextFolder_ at 3 the account gets "a3" and the counter moves to 4; save stores the
    // counter, so the next load goes on from it.
    Account account{std::string(name), "a" + std::to_string(nextFolder_++), false};
    p.accounts.push_back(account);
    return account;
}

support::Result<void> AccountBook::rename(const std::string& platform, std::string_view from, std::string_view to)
{
    if (auto valid = validateAccountName(to); !valid)
        return support::failure(valid.error());
    if (auto found = find(platform, from); !found)
        return support::failure(found.error());
    // Renaming an account to its own name passes; otherwise the new name must not be in use.
    if (from != to && find(platform, to))
        return support::failure("there is already an account \"" + std::string(to) + "\"");
    Platform& p = platformOf(platform);
    for (auto& a : p.accounts)
        if (!a.removed && a.name == from)
            a.name = std::string(to);
    if (p.current == from)
        p.current = std::string(to);
    return support::ok();
}

support::Result<Account> AccountBook::remove(const std::string& platform, std::string_view name)
{
    auto found = find(platform, name);
    if (!found)
        return support::failure(found.error());
    // The default account is recognised by its empty folder, not its name, so it stays protected
    // after a rename.
    if (found->folder.empty())
        return support::failure("the default account \"" + std::string(kDefaultAccountName) + "\" cannot be removed");
    Platform& p = platformOf(platform);
    for (auto& a : p.accounts)
        if (!a.removed && a.name == name)
            a.removed = true;
    if (p.current == name)
        p.current = kDefaultAccountName;
    return *found;
}

std::string AccountBook::namesText(const std::string& platform) const
{
    std::string text;
    for (const auto& a : accounts(platform))
        text += (text.empty() ? "" : ", ") + a.name;
    return text;
}

}  // namespace desk
