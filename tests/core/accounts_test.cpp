// Named accounts per platform: the default one is today's profile, names
// are checked, folders never come from names, and the book survives a restart.
#include "desk/core/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using desk::AccountBook;

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named by process id only, and it is removed here but not created, so a
        // test can check that loading a book leaves no folder behind.
        dir = fs::temp_directory_path() / ("tarnwick-accounts-" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AccountsTest, WithoutABookEveryPlatformHasItsDefaultAccountInItsOwnProfile)
{
    // With no book on disk, load still succeeds and reports one default account per platform; its
    // empty folder stands for the profile that already exists.
    auto book = AccountBook::load(dir.string());
    ASSERT_TRUE(book) << book.error();
    const auto list = book->accounts("jd");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "默认");
    EXPECT_EQ(list[0].folder, "") << "the profile that exists stays where it is";
    EXPECT_EQ(book->current("jd"), "默认");
    EXPECT_FALSE(fs::exists(dir)) << "reading makes nothing";
}

TEST_F(AccountsTest, AddRenameSwitchAndRemoveSurviveARestart)
{
    {
        auto book = AccountBook::load(dir.string());
        const auto second = book->add("jd", "店铺二号");
        ASSERT_TRUE(second) << second.error();
        // Folders come from a counter shared by all platforms, not from names: jd's second account
        // gets a1, the pdd account gets a2, and the add after a1 is removed gets a3.
        EXPECT_EQ(second->folder, "a1");
        ASSERT_TRUE(book->add("pdd", "同事"));
        ASSERT_TRUE(book->setCurrent("jd", "店铺二号"));
        ASSERT_TRUE(book->rename("jd", "店铺二号", "二号"));
        EXPECT_EQ(book->current("jd"), "二号");
        ASSERT_TRUE(book->save());
    }
    // A second load from the same folder reads only what save wrote in the inner scope, so both
    // the rename and the current choice must have been saved.
    auto book = AccountBook::load(dir.string());
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->namesText("jd"), "默认, 二号");
    EXPECT_EQ(book->current("jd"), "二号");
    EXPECT_EQ(book->find("pdd", "同事")->folder, "a2");

    const auto removed = book->remove("jd", "二号");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->folder, "a1") << "handed back for deletion once confirmed";
    EXPECT_EQ(book->current("jd"), "默认");
    EXPECT_EQ(book->namesText("jd"), "默认");
    // Passing true includes removed accounts, so the count is 2: the default account plus the
    // removed one.
    EXPECT_EQ(book->accounts("jd", true).size(), 2u) << "kept as removed for the history";
    EXPECT_FALSE(book->remove("jd", "默认"));
    const auto again = book->add("jd", "二号");
    ASSERT_TRUE(again) << "a removed name may be used again";
    EXPECT_EQ(again->folder, "a3") << "never the removed account's folder";
}

TEST_F(AccountsTest, BadNamesAndUnknownAccountsAreRefusedClearly)
{
    auto book = AccountBook::load(dir.string());
    ASSERT_TRUE(book->add("taobao", "甲"));
    // Each bad name must fail with a non-empty reason: empty and dot names, path separators,
    // characters not allowed in file names, leading or trailing spaces, a tab, bytes that are not
    // valid UTF-8, and a name of 33 characters.
    for (const char* bad :
         {"", "a/b", "..", ".", "a\\b", "c:d", "x*", "q?", "<x>", "p|q", " lead", "trail ", "tab\tname", "\xff\xfe",
          "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三"}) {
        const auto r = book->add("taobao", bad);
        EXPECT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().empty());
    }
    // Thirty-two characters is the longest name accepted, one fewer than the refused name above.
    EXPECT_TRUE(book->add("taobao", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二"));
    EXPECT_FALSE(book->add("taobao", "甲")) << "two accounts of one platform cannot share a name";
    EXPECT_TRUE(book->add("jd", "甲")) << "another platform may";
    const auto unknown = book->find("taobao", "乙");
    ASSERT_FALSE(unknown);
    // The error for an unknown name lists the platform's names, joined the way namesText joins
    // them.
    EXPECT_NE(unknown.error().find("默认, 甲"), std::string::npos) << unknown.error();
    EXPECT_FALSE(book->setCurrent("taobao", "乙"));
    // Renaming onto a name already in use is refused, just as adding a duplicate is.
    EXPECT_FALSE(book->rename("taobao", "甲", "默认"));

    // A book file that is not JSON makes load fail instead of starting an empty book.
    fs::create_directories(dir);
    std::ofstream(dir / "accounts.json") << "not json";
    EXPECT_FALSE(AccountBook::load(dir.string()));
}

}  // namespace
