// `Quillan run` against the sandbox sites: a whole Pinduoduo shop run
// (shop 641234567, three data pages) at a run delay of `delay` ms, timed
// from launch to the end of the process, against the least it can take:
//   waits      what the shop run's routine waits by itself: two run delays
//              after the shop page opens, then one scroll step (a run delay
//              and the 500 ms key hold) for each page after the first
//   start-up   launch until the program's browser can be driven (its first
//              "open" line), measured in the same run
// Medians over the runs; prints `ratio run overhead: <x>` (wall / (waits +
// start-up)), the parts, and how long the summary came after the run's
// last line before it (the run's end as its log tells it).
//
//   run_bench [--runs N] [--delay MS] [--program PATH]   (another build's Quillan)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kShop = "641234567";
constexpr int kShopPages = 3;
constexpr int kKeyHoldMs = 500;

struct Sample {
    double wall = -1;     // seconds, launch to exit; -1: failed
    double startup = -1;  // seconds, launch to the first "open" line
    double endToSummary = -1;
};

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Sample launch(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        for (const auto& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);

    Sample s;
    std::string pending;
    double lastLine = -1;
    bool finished = false;
    for (;;) {
        char buf[4096];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            break;  // the program closed its output: it is ending
        const double now = since(t0);
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (s.startup < 0 && line.rfind("open ", 0) == 0)
                s.startup = now;
            if (line.rfind("summary: ", 0) == 0) {
                finished = line.find("outcome=finished") != std::string::npos;
                if (lastLine >= 0)
                    s.endToSummary = now - lastLine;
            } else {
                lastLine = now;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // helpers left in the group
    ::close(pipeFds[0]);
    if (finished && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        s.wall = since(t0);
    return s;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5, delay = 300;
    std::string built = TARNWICK_QUILLAN_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (opt == "--program")
            built = argv[i + 1];
        else if (opt == "--runs")
            runs = std::max(1, value);
        else if (opt == "--delay")
            delay = std::max(0, value);
    }

    sandbox::Sandbox box;
    if (!box.start({})) {
        std::fprintf(stderr, "sandbox: %s\n", box.error().c_str());
        return 1;
    }
    // The program keeps its profiles beside itself and reads hosts.ini there.
    const fs::path work = fs::temp_directory_path() / ("tarnwick-run-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "desk");
    const fs::path program = work / "desk" / "Quillan";
    fs::copy_file(built, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    box.writeHostsIni((work / "desk" / "hosts.ini").string());

    std::vector<std::string> env;
    if (::getuid() == 0)
        env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")
                                                                  : "--disable-background-networking "
                                                                    "--disable-component-update --no-first-run";
    env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=" + flags + " --ignore-certificate-errors-spki-list=" + box.spkiSha256());

    const double waits = (2.0 * delay + (kShopPages - 1) * (delay + kKeyHoldMs)) / 1000.0;
    std::vector<double> walls, startups, gaps, ratios;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
        // A data directory of its own each time: every run reads the whole shop.
        const fs::path data = work / ("data-" + std::to_string(r));
        fs::create_directories(data);
        const Sample s =
            launch({program.string(), "run", "--platform", "pdd", "--shop", kShop, "--delay", std::to_string(delay),
                    "--out", (data / "out.csv").string(), "--data-dir", data.string(), "--timeout", "300"},
                   env);
        if (s.wall < 0 || s.startup < 0) {
            ++failed;
            std::printf("run %d: did not finish\n", r + 1);
            continue;
        }
        walls.push_back(s.wall);
        startups.push_back(s.startup);
        gaps.push_back(s.endToSummary);
        ratios.push_back(s.wall / (waits + s.startup));
        std::printf("run %d: wall %.2f s start-up %.2f s waits %.2f s last line to summary %.3f s ratio %.2f\n", r + 1,
                    s.wall, s.startup, waits, s.endToSummary, ratios.back());
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (ratios.empty())
        return 1;
    std::printf("run wall %.2f s, start-up %.2f s, waits %.2f s, last line to summary %.3f s (medians)\n",
                median(walls), median(startups), waits, median(gaps));
    std::printf("ratio run overhead: %.2f\n", median(ratios));
    return failed ? 1 : 0;
}
