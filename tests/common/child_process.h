#pragma once
// A program the tests start as a scheduler would: its stdout and stderr go
// into files beside each other (LOGS.out, LOGS.err), read while it runs and
// after its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/files.h"

extern char** environ;

namespace test_support {

struct ProcessResult {
    int code = -1;  // the exit code; 1000 + the signal that ended it; -2: killed at the time limit
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts argv[0] with the rest as its arguments and this process's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& logs)
        : outPath_(logs.string() + ".out"), errPath_(logs.string() + ".err")
    {
        std::vector<std::string> all = argv;
        std::vector<char*> args;
        for (auto& a : all)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ChildProcess(ChildProcess&& other) noexcept
        : outPath_(std::move(other.outPath_)), errPath_(std::move(other.errPath_)), pid_(std::exchange(other.pid_, -1))
    {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // One still running at the end of a test does not outlive it.
    ~ChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }
    void signal(int s) const
    {
        if (pid_ > 0)
            ::kill(pid_, s);
    }

    // Waits for the end, killing the program once the limit has passed.
    ProcessResult wait(int limitS)
    {
        ProcessResult r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
        int status = 0;
        while (pid_ > 0) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                r.code = -2;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        pid_ = -1;
        r.out = out();
        r.err = err();
        return r;
    }

    // Waits until stdout holds the text.
    bool waitForOutput(const std::string& text, int limitS) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
        while (std::chrono::steady_clock::now() < deadline) {
            if (out().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
};

// Runs the program to its end (or the limit).
inline ProcessResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& logs, int limitS)
{
    return ChildProcess(argv, logs).wait(limitS);
}

}  // namespace test_support
