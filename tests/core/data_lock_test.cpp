// The data-directory lock: one holder at a time across every folder it
// covers, the holder named for whoever finds it busy, released on release
// and when the holder goes.
#include "desk/core/data_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path freshDir(const char* name)
{
    const auto dir = fs::temp_directory_path() / ("tarnwick_lock_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(DataDirLock, OneHolderAtATimeNamedForTheOthers)
{
    const auto dir = freshDir("one");
    const auto folders = desk::data_lock_folders((dir / "run").string(), (dir / "data").string());
    ASSERT_EQ(folders.size(), 2u);  // the data directory and the profiles of the run directory
    desk::DataDirLock desk;
    ASSERT_EQ(desk.attempt(folders, "desk").value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    EXPECT_TRUE(fs::exists(dir / "data" / desk::kDataLockFile));

    desk::DataDirLock run;
    EXPECT_EQ(run.attempt(folders, "run").value_or(desk::DataDirLock::Attempt::Held), desk::DataDirLock::Attempt::Busy);
    EXPECT_EQ(run.holder(), "desk pid " + std::to_string(::getpid()));
    EXPECT_EQ(run.busyText(), "the data directory " + fs::weakly_canonical(dir / "data").string() +
                                  " is in use by desk pid " + std::to_string(::getpid()));
    EXPECT_FALSE(run.held());

    // Busy through the profiles alone: another data directory, the same run directory.
    desk::DataDirLock other;
    EXPECT_EQ(other.attempt(desk::data_lock_folders((dir / "run").string(), (dir / "data2").string()), "run")
                  .value_or(desk::DataDirLock::Attempt::Held),
              desk::DataDirLock::Attempt::Busy);
    EXPECT_EQ(other.busyFolder(), fs::weakly_canonical(dir / "run" / "4183").string());
    // Nothing stays held after a failed attempt: the first folder is free again.
    desk::DataDirLock third;
    EXPECT_EQ(third.attempt({(dir / "data2").string()}, "run").value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    third.release();

    // Waiting gets it once the holder lets go.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        desk.release();
    });
    EXPECT_EQ(run.attemptFor(folders, "run", 5000).value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    releaser.join();
    desk::DataDirLock late;
    EXPECT_EQ(late.attemptFor(folders, "desk", 300).value_or(desk::DataDirLock::Attempt::Held),
              desk::DataDirLock::Attempt::Busy);
    EXPECT_EQ(late.holder(), "run pid " + std::to_string(::getpid()));
    fs::remove_all(dir);
}

TEST(DataDirLock, TheSystemReleasesItWhenTheHolderEnds)
{
    const auto dir = freshDir("ends");
    const auto folders = desk::data_lock_folders(dir.string(), dir.string());
    ASSERT_EQ(folders.size(), 2u);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        desk::DataDirLock held;
        const bool ok =
            held.attempt(folders, "run").value_or(desk::DataDirLock::Attempt::Busy) == desk::DataDirLock::Attempt::Held;
        const char c = ok ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    desk::DataDirLock lock;
    EXPECT_EQ(lock.attempt(folders, "desk").value_or(desk::DataDirLock::Attempt::Held),
              desk::DataDirLock::Attempt::Busy);
    EXPECT_EQ(lock.holder(), "run pid " + std::to_string(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(lock.attempt(folders, "desk").value_or(desk::DataDirLock::Attempt::Busy),
              desk::DataDirLock::Attempt::Held);
    fs::remove_all(dir);
}

TEST(DataDirLock, AFolderTheLockCannotGoIntoIsAFailureNotBusy)
{
    const auto dir = freshDir("blocked");
    fs::create_directories(dir);
    // A file where the folder should be: neither the folder nor its lock file can be made.
    std::ofstream(dir / "data") << "x";
    desk::DataDirLock lock;
    const auto got = lock.attempt({(dir / "free").string(), (dir / "data").string()}, "desk");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find((dir / "data" / desk::kDataLockFile).string()), std::string::npos) << got.error();
    EXPECT_FALSE(lock.held());  // the first folder's lock was let go again
    EXPECT_TRUE(lock.holder().empty());
    // Waiting does not turn a failure into a long wait.
    EXPECT_FALSE(lock.attemptFor({(dir / "data").string()}, "desk", 60000));
    fs::remove_all(dir);
}

}  // namespace
