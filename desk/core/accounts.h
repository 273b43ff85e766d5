#pragma once
// Named accounts per platform. Each has its own browser profile folder and
// saved login; the platform's first account, "默认", is the profile the
// desk has always used, left where it is. The book is kept in the data
// directory (accounts.json), written whole and atomically.
//
// An account's folder is never made from its name: names are what people
// type, folders are "a<number>" beside the default profile.
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace desk {

inline constexpr const char* kDefaultAccountName = "默认";
inline constexpr std::size_t kAccountNameMost = 32;  // characters

struct Account {
    std::string name;      // UTF-8
    std::string folder;    // "" for the default account's own profile, else "a<number>"
    bool removed = false;  // its runs stay in the history, shown as removed
    bool operator==(const Account&) const = default;
};

// Where an account's browser profile and saved login live, under the run
// directory's data folder "4183": a platform's default account keeps the
// platform's own profile folder (its descriptor's, under "4183/") and
// cookie files ("4183/cookie.txt"); any other account has a folder of its own
// ("4183/a3/") holding its profile ("4183/a3/profile/") and its cookie files.
std::string account_folder_path(const std::string& runDir, const std::string& folder);
// With a trailing slash, as the browser module takes a cache folder.
std::string account_profile_path(const std::string& runDir, const std::string& platformProfile,
                                 const std::string& folder);
// `fileName` is the platform's cookie file's name ("cookie.txt").
std::string account_login_path(const std::string& runDir, const std::string& fileName, const std::string& folder);

// Empty, too long, control or path characters, "." and "..", spaces at
// either end: refused with the reason.
support::Result<void> validateAccountName(std::string_view name);

class AccountBook {
public:
    // Reads `dir`/accounts.json; a missing file is a book with only the
    // default account of every platform.
    static support::Result<AccountBook> load(const std::string& dir);
    // Writes the book back (temporary file, flush, rename).
    support::Result<void> save() const;

    // The platform's accounts, the default first; removed ones too when asked.
    std::vector<Account> accounts(const std::string& platform, bool withRemoved = false) const;
    // withRemoved: a removed account of that name too (the newest), when no
    // account in use has it.
    support::Result<Account> find(const std::string& platform, std::string_view name, bool withRemoved = false) const;
    // The account of that key (its folder), removed or not; the default
    // account for a key the book does not know.
    Account byFolder(const std::string& platform, const std::string& folder) const;
    // The account the platform's page uses now.
    std::string current(const std::string& platform) const;
    support::Result<void> setCurrent(const std::string& platform, std::string_view name);

    support::Result<Account> add(const std::string& platform, std::string_view name);
    support::Result<void> rename(const std::string& platform, std::string_view from, std::string_view to);
    // Marks it removed and hands back its folder for the caller to delete
    // once the user has confirmed. The default account cannot be removed.
    support::Result<Account> remove(const std::string& platform, std::string_view name);

    // "a, b, c": the names that exist, for error messages.
    std::string namesText(const std::string& platform) const;

private:
    struct Platform {
        std::string code;
        std::vector<Account> accounts;
        std::string current;
    };
    Platform& platformOf(const std::string& code);
    const Platform* findPlatform(const std::string& code) const;

    std::string dir_;
    std::vector<Platform> platforms_;
    long long nextFolder_ = 1;
};

}  // namespace desk
