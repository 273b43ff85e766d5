// Size texts, package names, safe unpacking and the desktop launcher.
#include "tests/common/files.h"
#include "test_zip.h"

#include "updater/desktop_shortcut.h"
#include "updater/fetch_release_record.h"
#include "updater/format_size.h"
#include "updater/run_dir_claim.h"
#include "updater/unpack_package.h"
#include "updater/updater_window.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What unpack_package said: "ok", or the reason it failed with.
std::string said(const support::Result<void>& unpacked) { return unpacked ? std::string("ok") : unpacked.error(); }
// The text said() returns for a successful unpack, so failures show their reason in the assertion
// message.
const std::string ok = "ok";

// Each test gets its own unique folder, made by mkdtemp from the XXXXXX pattern. "run" inside it
// stands for the installation, and the whole folder is removed afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-upd-XXXXXX").string();
        // mkdtemp rewrites the pattern buffer in place, so afterwards `pattern` holds the created
        // folder's real name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        run = base / "run";
        fs::create_directories(run);
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path base, run;
};

}  // namespace

// Units step by 1024 and at most two decimals are kept, with trailing zeros dropped: 1536 gives
// 1.5 KB and 1025 (1.00098 KB) gives 1 KB. The unit is picked from the byte count before rounding,
// so 1048575 bytes (1023.999 KB) reads "1024 KB", not "1 MB".
TEST(FormatSize, Table)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1025, "1 KB"},
        {1029, "1 KB"},
        {1030, "1.01 KB"},  // 1.0058... rounds to 1.01
        {250000, "244.14 KB"},
        {1048575, "1024 KB"},
        {1048576, "1 MB"},
        {3210000, "3.06 MB"},
        {12950000, "12.35 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1 GB"},
        {2147483648LL, "2 GB"},
        {5368709120LL, "5 GB"},
        {1610612736LL, "1.5 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::format_size(c.bytes), c.text) << c.bytes;
    // Half away from zero: 1.125 KB is exactly 1152 bytes.
    EXPECT_EQ(updater::format_size(1152), "1.13 KB");
    EXPECT_EQ(updater::format_size(1044), "1.02 KB");  // 1.01953125
}

// The name is the text after the last '/'. A URL ending in '/' and an empty URL both give an empty
// name.
TEST(PackageName, TextAfterTheLastSlash)
{
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://dl.localhost/a/b/Quillan_23.9.zip", "Quillan_23.9.zip"},
        {"Quillan.zip", "Quillan.zip"},
        {"https://dl.localhost/dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::package_file_name(c.url), c.name) << c.url;
}

// Files already installed but absent from the package stay as they are. Entry modes are applied,
// backslashes become folder separators, a leading "./" is dropped, and the staging folder is gone
// afterwards.
TEST_F(TempDir, UnpacksOverTheInstallationKeepingModes)
{
    test_support::writeFile(run / "Quillan", "old program");
    test_support::writeFile(run / "keep.txt", "untouched");
    const fs::path zip = run / "pkg.zip";
    ASSERT_TRUE(testzip::write_zip(zip.string(), {
                                                     {"Quillan", "#!/bin/sh\n", 0100755},
                                                     {"data/", "", 040755},
                                                     {"data/readme.txt", "hello"},
                                                     {"./Cef3-Library\\module.txt", "module"},  // Windows separators
                                                 }));
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), ok);
    EXPECT_EQ(test_support::readFile(run / "Quillan"), "#!/bin/sh\n");
    EXPECT_TRUE((fs::status(run / "Quillan").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "hello");
    EXPECT_EQ(test_support::readFile(run / "Cef3-Library/module.txt"), "module");
    EXPECT_EQ(test_support::readFile(run / "keep.txt"), "untouched");
    EXPECT_FALSE(fs::exists(run / ".brevmo-staging"));
}

// Every case lists a harmless "Quillan" entry first and must still leave it "old", so the whole
// package is checked before anything is written. Link entries (mode 0120777) are refused even when
// no later entry uses them.
TEST_F(TempDir, RefusesPackagesThatCouldWriteOutside)
{
    const struct {
        const char* what;
        std::vector<testzip::Entry> entries;
    } cases[] = {
        {"parent entry", {{"Quillan", "new"}, {"../escape", "x"}}},
        {"parent inside a path", {{"Quillan", "new"}, {"data/../../escape", "x"}}},
        {"absolute name", {{"Quillan", "new"}, {(fs::absolute(base) / "escape").string(), "x"}}},
        {"backslash parent", {{"Quillan", "new"}, {"..\\escape", "x"}}},
        {"symlink entry", {{"Quillan", "new"}, {"link", "../", 0120777}, {"link/escape", "x"}}},
        {"symlink alone", {{"Quillan", "new"}, {"escape", "/etc/passwd", 0120777}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each case so a write from an earlier case cannot hide one from this case.
        test_support::writeFile(run / "Quillan", "old");
        const fs::path zip = run / "bad.zip";
        ASSERT_TRUE(testzip::write_zip(zip.string(), c.entries));
        EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), updater::unpack_unsafe_entry);
        EXPECT_FALSE(fs::exists(base / "escape"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(run / "escape")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(run / "link")));
        EXPECT_EQ(test_support::readFile(run / "Quillan"), "old");  // a refused package changes nothing
    }
    // A file that is not a zip at all fails with its own reason, unpack_unreadable, not the
    // unsafe-entry one.
    test_support::writeFile(run / "broken.zip", "not a zip at all");
    EXPECT_EQ(said(updater::unpack_package((run / "broken.zip").string(), run.string())), updater::unpack_unreadable);
}

// "data" is a link to a folder outside the installation, and "file.txt" a link to a file outside
// it.
TEST_F(TempDir, NeverWritesThroughALinkInTheInstallation)
{
    fs::create_directories(base / "outside");
    fs::create_symlink(base / "outside", run / "data");
    fs::create_symlink(base / "outside" / "target.txt", run / "file.txt");
    const fs::path zip = run / "pkg.zip";
    // A package that would write into a linked folder is not installed at
    // all (never half of it): nothing outside, the file link untouched.
    ASSERT_TRUE(testzip::write_zip(zip.string(), {{"data/readme.txt", "x"}, {"file.txt", "replaced"}}));
    // The failure is a write failure, and file.txt stays a link. Its entry, harmless on its own,
    // was therefore not applied either, since the package is installed whole or not at all.
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), updater::unpack_write_failed);
    EXPECT_FALSE(fs::exists(base / "outside" / "readme.txt"));
    EXPECT_FALSE(fs::exists(base / "outside" / "target.txt"));
    EXPECT_TRUE(fs::is_symlink(run / "file.txt"));
    // A file link is replaced by the file, never written through.
    ASSERT_TRUE(testzip::write_zip(zip.string(), {{"file.txt", "replaced"}}));
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), ok);
    EXPECT_FALSE(fs::exists(base / "outside" / "target.txt"));
    EXPECT_FALSE(fs::is_symlink(run / "file.txt"));  // the link itself was replaced
    EXPECT_EQ(test_support::readFile(run / "file.txt"), "replaced");
}

// Checks only the owner's execute bit, and fs::status follows links.
bool executable(const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; }

// With windows=true the entries carry DOS attributes and their modes are ignored. Executability
// therefore comes from the program's name or from the file's first bytes ("#!" for the helper
// script).
TEST_F(TempDir, ProgramsOfAWindowsMadePackageAreExecutable)
{
    // No Unix modes at all: the delivered desk and updater are executable by
    // name, other programs by their first bytes, data files are not.
    const fs::path zip = base / "win.zip";
    ASSERT_TRUE(testzip::write_zip(zip.string(),
                                   {
                                       {"Quillan", std::string("MZ\x90\0desk", 8)},
                                       {"Brevmo", std::string("\x7f"
                                                              "ELF updater")},
                                       {"tools\\helper", "#!/bin/sh\necho\n"},
                                       {"tools\\native", std::string("\x7f"
                                                                     "ELF\2\1\1")},
                                       {"data/", ""},
                                       {"data\\readme.txt", "hello"},
                                   },
                                   true));
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), ok);
    for (const char* program : {"Quillan", "Brevmo", "tools/helper", "tools/native"})
        EXPECT_TRUE(executable(run / program)) << program;
    EXPECT_FALSE(executable(run / "data/readme.txt"));
    EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "hello");

    // A Unix-made package whose desk lost its modes still delivers a program.
    ASSERT_TRUE(testzip::write_zip(zip.string(), {{"Quillan", "new", 0100644}, {"notes.txt", "n", 0100644}}));
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), ok);
    EXPECT_TRUE(executable(run / "Quillan"));
    EXPECT_FALSE(executable(run / "notes.txt"));
}

// The two entries are 1000 bytes each, so the unpacked total is 2000. The limits are the size
// bound and then the free space, as the case names show.
TEST_F(TempDir, UnpackedSizeIsBoundedBeforeAnythingIsWritten)
{
    const fs::path zip = base / "pkg.zip";
    ASSERT_TRUE(
        testzip::write_zip(zip.string(), {{"Quillan", std::string(1000, 'q')}, {"data/big", std::string(1000, 'd')}}));
    const std::uint64_t plenty = std::uint64_t{1} << 40;
    const struct {
        const char* what;
        updater::UnpackLimits limits;
        std::string result;
    } cases[] = {
        {"bound just below the total", {1999, plenty}, updater::unpack_too_large},
        {"free space just below the total", {plenty, 1999}, updater::unpack_too_large},
        {"bound and free space exactly the total", {2000, 2000}, ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh installation, so an accepted case cannot leave files for
        // the next one.
        fs::remove_all(run);
        fs::create_directories(run);
        test_support::writeFile(run / "Quillan", "old");
        EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string(), c.limits)), c.result);
        const bool installed = c.result == ok;
        EXPECT_EQ(test_support::readFile(run / "Quillan"), installed ? std::string(1000, 'q') : "old");
        EXPECT_EQ(fs::exists(run / "data"), installed);
        EXPECT_FALSE(fs::exists(run / ".brevmo-staging"));
    }

    // Declared sizes over 2 GiB in all (the default bound) are refused, and
    // so is data longer than its entry declares.
    ASSERT_TRUE(testzip::write_zip(zip.string(), {{"Quillan", "new desk"}, {"data/big", "big"}}, false, true));
    std::string bytes = test_support::readFile(zip);
    std::string huge = bytes;
    testzip::declare_size(huge, (std::uint32_t{1} << 30) + 1);
    test_support::writeFile(zip, huge);
    fs::remove_all(run);
    fs::create_directories(run);
    test_support::writeFile(run / "Quillan", "old");
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string())), updater::unpack_too_large);
    EXPECT_EQ(test_support::readFile(run / "Quillan"), "old");
    EXPECT_FALSE(fs::exists(run / ".brevmo-staging"));

    // Declaring 2 bytes for entries that hold 8 and 3 bytes must fail for some reason. The test
    // only requires that nothing is installed.
    std::string shortened = bytes;
    testzip::declare_size(shortened, 2);
    test_support::writeFile(zip, shortened);
    EXPECT_NE(said(updater::unpack_package(zip.string(), run.string())), ok);
    EXPECT_EQ(test_support::readFile(run / "Quillan"), "old");
    EXPECT_FALSE(fs::exists(run / "data"));
}

// "zlast" already exists as a folder, so the file entry of that name fails after the earlier
// entries were moved in. Everything must then be undone: the old files and the link come back,
// "fresh" disappears and no staging or backup folder is left.
TEST_F(TempDir, AFailedMovePutsTheOldInstallationBack)
{
    // The last entry names a folder of the installation: it cannot be
    // written, after the others were moved over.
    test_support::writeFile(run / "Quillan", "old desk");
    test_support::writeFile(run / "lib/a.so", "old a");
    test_support::writeFile(run / "keep.txt", "untouched");
    test_support::writeFile(run / "zlast/inside.txt", "in a folder");
    fs::create_symlink(run / "keep.txt", run / "link.txt");
    const fs::path zip = base / "pkg.zip";
    ASSERT_TRUE(testzip::write_zip(zip.string(), {
                                                     {"Quillan", "new desk", 0100755},
                                                     {"lib/a.so", "new a"},
                                                     {"link.txt", "replaces the link"},
                                                     {"fresh/dir/added.txt", "added"},
                                                     {"zlast", "cannot go here"},
                                                 }));
    std::vector<std::string> installed;
    // `installed` stays empty on failure. The second call below shows it lists files in package
    // order and not the folders they create.
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string(), {}, &installed)), updater::unpack_write_failed);
    EXPECT_TRUE(installed.empty());
    EXPECT_EQ(test_support::readFile(run / "Quillan"), "old desk");
    EXPECT_EQ(test_support::readFile(run / "lib/a.so"), "old a");
    EXPECT_EQ(test_support::readFile(run / "keep.txt"), "untouched");
    EXPECT_TRUE(fs::is_symlink(run / "link.txt"));
    EXPECT_FALSE(fs::exists(run / "fresh"));
    EXPECT_EQ(test_support::readFile(run / "zlast/inside.txt"), "in a folder");
    EXPECT_FALSE(fs::exists(run / ".brevmo-staging"));
    EXPECT_FALSE(fs::exists(run / ".brevmo-backup"));

    // The same package without the last entry installs, and says what.
    ASSERT_TRUE(testzip::write_zip(zip.string(), {{"Quillan", "new desk", 0100755}, {"fresh/dir/added.txt", "added"}}));
    EXPECT_EQ(said(updater::unpack_package(zip.string(), run.string(), {}, &installed)), ok);
    EXPECT_EQ(installed, (std::vector<std::string>{"Quillan", "fresh/dir/added.txt"}));
    EXPECT_FALSE(fs::exists(run / ".brevmo-backup"));
}

// Everything under `dir`: each name with "folder", "link to ..." or the
// file's bytes.
std::map<std::string, std::string> tree(const fs::path& dir)
{
    // Names are relative and use '/', and std::map sorts them, so two trees compare whole. Links
    // are recorded by their target text, and the iterator does not descend into linked folders.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink())
            out[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[name] = "folder";
        else
            out[name] = test_support::readFile(it->path());
    }
    return out;
}

// Unpacks in a child process that is killed (SIGKILL) at its kill_at-th
// checkpoint, as a user or the system might kill the updater. False when it
// ended before getting there.
bool unpack_killed_at(const fs::path& zip, const fs::path& run, int kill_at)
{
    // The child counts checkpoints through the callback and kills itself at the kill_at-th. If the
    // unpack ends first, the child leaves with _exit, which skips the inherited test framework's
    // exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        int reached = 0;
        (void)updater::unpack_package(zip.string(), run.string(), {}, nullptr, [&] {
            if (++reached == kill_at)
                ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // True only when the child died from SIGKILL, meaning the checkpoint was reached.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// An update killed at any point: the next start finds what it left and
// cleans it; the installation is then as it was before, or, when every new
// file was already in place, the complete new one, and nothing of the update
// is left (the trees are compared whole).
TEST_F(TempDir, WhatAKilledUpdateLeftIsCleanedAtTheNextStart)
{
    // link.txt is a relative link, so it still points at keep.txt in whichever folder the tree is
    // read.
    auto install_old = [&] {
        fs::remove_all(run);
        test_support::writeFile(run / "Quillan", "old desk");
        test_support::writeFile(run / "lib/a.so", "old a");
        test_support::writeFile(run / "keep.txt", "untouched");
        test_support::writeFile(run / "zlast/inside.txt", "in a folder");
        fs::create_symlink("keep.txt", run / "link.txt");
    };
    const std::vector<testzip::Entry> good = {
        {"Quillan", "new desk", 0100755},
        {"lib/a.so", "new a"},
        {"lib/b.so", "new b"},
        {"link.txt", "replaces the link"},
        {"fresh/dir/added.txt", "added"},
    };
    std::vector<testzip::Entry> failing = good;
    failing.push_back({"zlast", "cannot go over a folder"});  // undone in the updater itself

    // The kinds of state a kill can leave. They are told apart by marker names: .brevmo-replacing
    // means the moves were unfinished, .brevmo-backup alone means every new file was in place, and
    // anything else after a kill means only staging had begun.
    enum Left { only_staging, backup_half_replaced, backup_complete_install, nothing };
    const char* left_names[] = {"only staging", "backup + half-replaced install", "backup + complete install",
                                "nothing"};
    const struct {
        const char* what;
        const std::vector<testzip::Entry>& entries;
        std::set<Left> met;
        bool new_when_left_alone;
    } packages[] = {
        {"package that installs", good, {only_staging, backup_half_replaced, backup_complete_install, nothing}, true},
        {"package whose last entry fails", failing, {only_staging, backup_half_replaced, nothing}, false},
    };
    const fs::path zip = base / "pkg.zip";
    for (const auto& package : packages) {
        SCOPED_TRACE(package.what);
        ASSERT_TRUE(testzip::write_zip(zip.string(), package.entries));
        install_old();
        const auto before = tree(run);
        // A run that is not killed records the tree a finished update gives. For the failing
        // package that tree equals `before`.
        EXPECT_EQ(bool(updater::unpack_package(zip.string(), run.string())), package.new_when_left_alone);
        const auto after = tree(run);

        std::set<Left> met;
        bool new_desk_in_place_half_way = false;
        // The checkpoint number rises until the child finishes unkilled, so each checkpoint is
        // tried once.
        for (int kill_at = 1;; ++kill_at) {
            SCOPED_TRACE("killed at checkpoint " + std::to_string(kill_at));
            install_old();
            // The partial download is not in `before` or `after`, so the trees can only match if
            // the next start removes it.
            test_support::writeFile(run / ".brevmo-package-Xb91Qz", "part of a download");
            const bool killed = unpack_killed_at(zip, run, kill_at);
            Left left = nothing;
            if (killed && fs::exists(run / ".brevmo-replacing"))
                left = backup_half_replaced;  // the moves had not all been made
            else if (killed && fs::exists(run / ".brevmo-backup"))
                left = backup_complete_install;
            else if (killed)
                left = only_staging;
            EXPECT_EQ(killed, left != nothing);
            if (left == only_staging)
                EXPECT_TRUE(fs::exists(run / ".brevmo-staging"));
            // Records that some kill fell after the desk program was already replaced, so rolling
            // back a half-replaced installation is really exercised. The check follows the loop.
            if (left == backup_half_replaced && test_support::readFile(run / "Quillan") == "new desk")
                new_desk_in_place_half_way = true;
            met.insert(left);

            // cleaned() must be true in every case, including when the update ended normally and
            // nothing was left.
            updater::RunDirClaim next_start(run.string());
            EXPECT_TRUE(next_start.cleaned());
            // The new tree is expected only when every new file was in place before the kill, or
            // when no kill happened and the package installs.
            const bool new_files = left == backup_complete_install || (left == nothing && package.new_when_left_alone);
            EXPECT_EQ(tree(run), new_files ? after : before) << left_names[left];
            if (!killed)
                break;
        }
        EXPECT_EQ(met, package.met);
        EXPECT_TRUE(new_desk_in_place_half_way);
    }
}

// While another updater runs in the same folder its files are not
// leftovers; once it has ended (or was killed) they are.
TEST_F(TempDir, ALiveUpdatersFilesAreNotCleaned)
{
    {
        // While `live` exists its staging folder and partial download must survive a second claim,
        // which reports cleaned() false. Once `live` goes out of scope, the next claim removes
        // both.
        updater::RunDirClaim live(run.string());
        test_support::writeFile(run / ".brevmo-staging/Quillan", "being unpacked");
        test_support::writeFile(run / ".brevmo-package-Xb91Qz", "being downloaded");
        updater::RunDirClaim second(run.string());
        EXPECT_FALSE(second.cleaned());
        EXPECT_TRUE(fs::exists(run / ".brevmo-staging/Quillan"));
        EXPECT_TRUE(fs::exists(run / ".brevmo-package-Xb91Qz"));
    }
    updater::RunDirClaim next(run.string());
    EXPECT_TRUE(next.cleaned());
    EXPECT_FALSE(fs::exists(run / ".brevmo-staging"));
    EXPECT_FALSE(fs::exists(run / ".brevmo-package-Xb91Qz"));
}

// The product name becomes the program name unless it would collide with the updater's name, a
// settings or hosts file, a delivered file, an existing folder, a staging name, or is empty,
// contains a separator or is "..". In those cases the name falls back to "Quillan". The first
// case's name already exists as the old program and is still accepted.
TEST_F(TempDir, ProductNameNeverReplacesAnotherFile)
{
    test_support::writeFile(run / "采集宝", "old desk");
    test_support::writeFile(run / "ts.mp3", "alarm");
    fs::create_directories(run / "4183");
    const std::vector<std::string> delivered = {"Quillan", "ts.mp3", "data/readme.txt"};
    const struct {
        std::string product;  // UTF-8
        std::string updater;
        std::string name;
    } cases[] = {
        {"采集宝", "Brevmo", "采集宝"},  // the earlier program of that name
        {"新产品", "Brevmo", "新产品"},
        {"Brevmo", "Brevmo", "Quillan"},
        {"MyUpdater", "MyUpdater", "Quillan"},  // the updater as it is named here
        {"Quillan_Align.ini", "Brevmo", "Quillan"},
        {"hosts.ini", "Brevmo", "Quillan"},
        {"ts.mp3", "Brevmo", "Quillan"},  // a file the package brought
        {"4183", "Brevmo", "Quillan"},    // a folder
        {".brevmo-staging", "Brevmo", "Quillan"},
        {"", "Brevmo", "Quillan"},
        {"a/b", "Brevmo", "Quillan"},
        {"..", "Brevmo", "Quillan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::program_name(support::toGbk(c.product), run.string(), c.updater, delivered), c.name)
            << c.product;
}

TEST_F(TempDir, LauncherIsWrittenAndReplaced)
{
    const fs::path desktop = base / "Desktop";
    test_support::writeFile(desktop / "采集宝.desktop", "old launcher");
    const std::string target = (run / "采集宝").string();
    // The returned path is the launcher written, and it replaces the old launcher of the same
    // name.
    const std::string made =
        updater::make_desktop_shortcut("采集宝", target, (run / "采集宝.ico").string(), desktop.string());
    ASSERT_EQ(made, (desktop / "采集宝.desktop").string());
    const std::string text = test_support::readFile(made);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Name=采集宝\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"" + target + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("Path=" + run.string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("Icon=" + (run / "采集宝.ico").string() + "\n"), std::string::npos);
    EXPECT_TRUE((fs::status(made).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // Odd characters cannot break out of their keys.
    const std::string odd = updater::make_desktop_shortcut("a\nExec=evil", "/opt/x $y/%p\"q", {}, desktop.string());
    const std::string odd_text = test_support::readFile(odd);
    EXPECT_EQ(odd_text.find("\nExec=evil"), std::string::npos);
    EXPECT_NE(odd_text.find("Exec=\"/opt/x \\\\$y/%%p\\\\\"q\"\n"), std::string::npos);
    EXPECT_EQ(odd_text.find("Icon="), std::string::npos);
    // No folder part, or a name with a separator: no launcher.
    EXPECT_EQ(updater::make_desktop_shortcut("p", "program", {}, desktop.string()), "");
    EXPECT_EQ(updater::make_desktop_shortcut("../p", target, {}, desktop.string()), "");
}
