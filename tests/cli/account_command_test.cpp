// `Quillan account`: adding, listing and removing a platform's accounts in a
// data directory of its own. Bad names and unknown accounts end with 2 and
// say why (an unknown one names the accounts there are); removing asks
// first, or needs --yes where no one can be asked, and deletes the
// account's profile and saved login only then; a data directory held by the
// desk or a run is not changed (7).
#include "desk/cli/cli_account.h"
#include "desk/cli/run_options.h"
#include "desk/cli/watch_options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desk/core/accounts.h"
#include "desk/core/data_lock.h"
#include "desk/scraping/desk_store.h"
#include "desk/store/store.h"

namespace {

namespace fs = std::filesystem;
using desk::cli::account_command;
using desk::cli::AccountCommandIo;

// Each test gets a fresh data directory under the system temp folder, named with the process id so
// test processes running at the same time do not share one. The "4183" folder is made only so that
// a removal can be shown to leave folders other than the account's own in place.
class AccountCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        runDir = fs::temp_directory_path() / ("tarnwick-account-cli-" + std::to_string(::getpid()));
        fs::remove_all(runDir);
        fs::create_directories(runDir / "4183");
        ::unsetenv("TARNWICK_DATA_DIR");
    }
    // Deletes the whole data directory, including any account folders, profiles and the store that
    // the commands created.
    void TearDown() override { fs::remove_all(runDir); }

    // Runs `Quillan account ARGS` with the answer given to a question (none:
    // no terminal to ask on).
    int run(const std::vector<std::string>& args, std::optional<bool> answer = std::nullopt)
    {
        // The captures are cleared on every call, so out, err and asked hold only what the latest
        // command printed or asked.
        out.clear();
        err.clear();
        asked.clear();
        // The command receives the whole argument list, including the program name and "account",
        // as it would from the command line.
        QStringList list{"Quillan", "account"};
        for (const auto& a : args)
            list << QString::fromStdString(a);
        AccountCommandIo io;
        io.out = [this](const std::string& line) { out += line + "\n"; };
        io.err = [this](const std::string& line) { err += line + "\n"; };
        // io.confirm is set only when an answer is given. When it is left empty, the command has
        // no one to ask, and a remove without --yes then ends with 2.
        if (answer)
            io.confirm = [this, answer](const std::string& question) {
                // The question is recorded so a test can check what the user was told would be
                // deleted.
                asked = question;
                return *answer;
            };
        // runDir is passed as the data directory the command works in.
        return account_command(list, runDir.string(), io);
    }
    std::string folderOf(const std::string& platform, const std::string& name)
    {
        // The book is loaded again from disk each time, so it shows what the command saved. The
        // true argument lets it find an account that has been removed, which the check after a
        // removal relies on.
        auto book = desk::AccountBook::load(runDir.string());
        return book->find(platform, name, true)->folder;
    }

    fs::path runDir;
    std::string out, err, asked;
};

TEST_F(AccountCommand, AddsListsAndRemovesAfterConfirmation)
{
    EXPECT_EQ(run({"list", "--platform", "jd"}), 0) << err;
    // A fresh data directory already lists one account for the platform asked for, marked current.
    EXPECT_EQ(out, "platform=jd account=默认 current=yes\n") << "the profile there is: the default account";

    ASSERT_EQ(run({"add", "--platform", "jd", "店铺二号"}), 0) << err;
    ASSERT_EQ(run({"add", "--platform", "pdd", "同事"}), 0) << err;
    EXPECT_EQ(run({"list"}), 0) << err;
    EXPECT_NE(out.find("platform=jd account=店铺二号 current=no\n"), std::string::npos) << out;
    EXPECT_NE(out.find("platform=pdd account=同事 current=no\n"), std::string::npos) << out;
    // Without --platform, the listing covers every platform, including one where no account was
    // added.
    EXPECT_NE(out.find("platform=taobao account=默认 current=yes\n"), std::string::npos) << out;

    // The account's profile and saved login, as the desk would have made them.
    const std::string folder = folderOf("jd", "店铺二号");
    // The profile and login files are made where the desk helpers place them for this account's
    // folder, so the removal has real files to delete.
    const fs::path profile = desk::account_profile_path(runDir.string(), "jd", folder);
    fs::create_directories(profile);
    std::ofstream(profile / "Cookies") << "x";
    std::ofstream(desk::account_login_path(runDir.string(), "cookie.txt", folder)) << "sid=1";

    // Said no: nothing goes.
    EXPECT_EQ(run({"remove", "--platform", "jd", "店铺二号"}, false), 0) << err;
    // Answering no leaves everything in place, but the question must still name what would be
    // deleted.
    EXPECT_NE(asked.find("delete its browser profile and saved login"), std::string::npos) << asked;
    EXPECT_TRUE(fs::exists(profile / "Cookies"));
    // No one to ask: --yes is needed.
    EXPECT_EQ(run({"remove", "--platform", "jd", "店铺二号"}), 2);
    EXPECT_NE(err.find("--yes"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(profile / "Cookies"));

    EXPECT_EQ(run({"remove", "--platform", "jd", "店铺二号"}, true), 0) << err;
    // After a yes, the account's whole folder is gone, not only the two files made above.
    EXPECT_FALSE(fs::exists(desk::account_folder_path(runDir.string(), folder)));
    EXPECT_TRUE(fs::exists(runDir / "4183")) << "only the account's own folder goes";
    EXPECT_EQ(run({"list", "--platform", "jd"}), 0);
    EXPECT_EQ(out, "platform=jd account=默认 current=yes\n");
    // Kept in the book as removed, for the history.
    EXPECT_EQ(folderOf("jd", "店铺二号"), folder);

    // --yes on its own, where no one is asked.
    EXPECT_EQ(run({"remove", "--platform", "pdd", "同事", "--yes"}), 0) << err;
}

TEST_F(AccountCommand, RenamingAnAccountTakesItsWatchesAlong)
{
    ASSERT_EQ(run({"add", "--platform", "jd", "乙"}), 0) << err;
    ASSERT_EQ(run({"add", "--platform", "pdd", "乙"}), 0) << err;
    {
        // The store is opened in its own block so that it is closed before the rename command runs
        // against the same file.
        auto opened = desk::Store::open((runDir / desk::Store::file_name).string());
        ASSERT_TRUE(opened.store) << opened.detail;
        // The same account name is used on two platforms, so the rename can be shown to touch only
        // the platform it names.
        for (const auto platform : {desk::Platform::Jd, desk::Platform::Pdd}) {
            desk::WatchRecord w;
            w.platform = desk::store_platform(platform);
            w.target = "1000000127";
            w.account = "乙";
            w.schedule = "every 360";
            ASSERT_TRUE(opened.store->addWatch(w));
        }
    }
    ASSERT_EQ(run({"rename", "--platform", "jd", "乙", "丙"}), 0) << err;

    auto opened = desk::Store::open((runDir / desk::Store::file_name).string());
    ASSERT_TRUE(opened.store) << opened.detail;
    const auto watches = opened.store->watches();
    ASSERT_TRUE(watches) << watches.error();
    // Both watches are still there after the rename; only the account field of the renamed
    // platform's watch changes.
    ASSERT_EQ(watches->size(), 2u);
    for (const auto& w : *watches)
        EXPECT_EQ(w.account, w.platform == desk::store_platform(desk::Platform::Jd) ? "丙" : "乙")
            << "only the renamed platform's watches follow";
}

TEST_F(AccountCommand, RefusesBadInputWithExitTwoAndTheReason)
{
    ASSERT_EQ(run({"add", "--platform", "taobao", "甲"}), 0) << err;
    // Each case pairs a refused argument list with a phrase its error message must contain.
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    // The add of "甲" above makes the duplicate case possible, and it sets the account list that
    // the unknown-account messages must name, in the order 默认, 甲.
    const std::vector<Case> cases{
        {{"add", "--platform", "taobao", ""}, "needs a name"},
        {{"add", "--platform", "taobao", std::string(33, 'x')}, "longer than 32"},
        {{"add", "--platform", "taobao", "../up"}, "cannot hold"},
        {{"add", "--platform", "taobao", "a/b"}, "cannot hold"},
        {{"add", "--platform", "taobao", "甲"}, "already an account"},
        {{"add", "甲"}, "needs --platform"},
        {{"add", "--platform", "ebay", "甲"}, "no platform is named"},
        {{"remove", "--platform", "taobao", "乙", "--yes"}, "the accounts are: 默认, 甲"},
        {{"remove", "--platform", "taobao", "默认", "--yes"}, "cannot be removed"},
        {{"rename", "--platform", "taobao", "乙", "丙"}, "the accounts are: 默认, 甲"},
        {{"frobnicate"}, "unknown account command"},
        {{"list", "--colour"}, "unknown option"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.mentions;
        EXPECT_NE(err.find(c.mentions), std::string::npos) << "wanted \"" << c.mentions << "\" in: " << err;
    }
    // After every refused command, the book is exactly as before: the default account and the one
    // added.
    EXPECT_EQ(run({"list", "--platform", "taobao"}), 0);
    EXPECT_EQ(out, "platform=taobao account=默认 current=yes\nplatform=taobao account=甲 current=no\n");
}

TEST_F(AccountCommand, ADataDirectoryInUseIsLeftAsItIs)
{
    // The test process itself takes the data directory's lock under the name "desk".
    // value_or(Busy) turns a failed attempt into an assertion failure.
    desk::DataDirLock held;
    ASSERT_EQ(held.attempt(desk::data_lock_folders(runDir.string(), runDir.string()), "desk")
                  .value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    // While the lock is held, a changing command ends with 7 and says the directory is in use.
    EXPECT_EQ(run({"add", "--platform", "jd", "乙"}), 7);
    EXPECT_NE(err.find("in use"), std::string::npos) << err;
    // Listing does not need the lock, so it still succeeds and shows the directory unchanged.
    EXPECT_EQ(run({"list", "--platform", "jd"}), 0) << "listing only reads";
    EXPECT_EQ(out, "platform=jd account=默认 current=yes\n");
}

}  // namespace

namespace {

// `--account` of `Quillan run` and `Quillan watch add`: a name as the book
// takes it, or the reason it is refused.
TEST(AccountOption, RunAndWatchAddTakeAnAccountNameAndRefuseBadOnes)
{
    // The same names go through the argument parsers of both `run` and `watch add`. An empty error
    // means the name must be taken as given, spaces included.
    struct Case {
        std::string name;
        std::string error;  // empty: taken
    };
    const std::vector<Case> cases{{"二号", ""},
                                  {"colleague 2", ""},
                                  {"", "needs a name"},
                                  {"a/b", "cannot hold"},
                                  {std::string(40, 'x'), "longer"}};
    for (const auto& c : cases) {
        // SCOPED_TRACE tags every failure in the loop with the name that caused it.
        SCOPED_TRACE(c.name);
        const auto run = desk::cli::parse_run_arguments({"Quillan", "run", "--platform", "jd", "--shop", "1", "--out",
                                                         "x.csv", "--account", QString::fromStdString(c.name)});
        const auto watch =
            desk::cli::parse_watch_arguments({"Quillan", "watch", "add", "--platform", "jd", "--shop", "1", "--every",
                                              "6h", "--account", QString::fromStdString(c.name)});
        // An accepted name must reach the parsed options unchanged in both commands. A refused one
        // must give the same reason in both errors.
        if (c.error.empty()) {
            ASSERT_EQ(run.kind, desk::cli::ParsedArguments::Kind::Run) << run.error;
            EXPECT_EQ(run.options.account, c.name);
            ASSERT_EQ(watch.kind, desk::cli::WatchCommand::Kind::Add) << watch.error;
            EXPECT_EQ(watch.target.account, c.name);
        } else {
            EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
            EXPECT_NE(watch.error.find(c.error), std::string::npos) << watch.error;
        }
    }
}

}  // namespace
