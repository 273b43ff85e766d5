/*
 * Checks how the data folder is chosen: data_dir_from_arguments picks the --data-dir value out of
 * argv, and resolve_data_dir prefers that value, then the TARNWICK_DATA_DIR environment variable,
 * then the run folder.
 */
#include "desk/core/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string fromArgs(std::vector<std::string> args)
{
    // argv points into the strings in args, which stay alive until the call returns.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return desk::data_dir_from_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(DataDir, ReadsTheOptionInBothFormsLastOneWins)
{
    EXPECT_EQ(fromArgs({"Quillan"}), "");
    EXPECT_EQ(fromArgs({"Quillan", "--data-dir", "/a"}), "/a");
    EXPECT_EQ(fromArgs({"Quillan", "--data-dir=/b c"}), "/b c");
    // Options in between are skipped, and the later --data-dir overrides the earlier one.
    EXPECT_EQ(fromArgs({"Quillan", "--data-dir", "/a", "--sandbox", "--data-dir=/b"}), "/b");
    EXPECT_EQ(fromArgs({"Quillan", "--data-dir"}), "");  // no value
    EXPECT_EQ(fromArgs({"Quillan", "--data-directory=/x"}), "");
}

TEST(DataDir, CommandLineThenEnvironmentThenRunDirectory)
{
    ::unsetenv("TARNWICK_DATA_DIR");
    EXPECT_EQ(desk::resolve_data_dir("/run", ""), "/run");
    ::setenv("TARNWICK_DATA_DIR", "/env/", 1);
    EXPECT_EQ(desk::resolve_data_dir("/run", ""), "/env");
    EXPECT_EQ(desk::resolve_data_dir("/run", "/cli//"), "/cli");
    ::setenv("TARNWICK_DATA_DIR", "", 1);
    EXPECT_EQ(desk::resolve_data_dir("/run", ""), "/run");
    ::unsetenv("TARNWICK_DATA_DIR");
}

}  // namespace
