// The whole desk against a bare four-view browser window, launched one after
// the other (desk, bare, desk, bare, ...) with the same sandbox start pages:
//   start      launch until all four pages have loaded
//   memory     PSS of the process tree `settle` seconds after launch, and
//              the desk's without the renderers of its DevTools channel
//              (every renderer but the four start pages')
//   idle cpu   CPU time of the tree over `idle` seconds after that
// Medians over the runs; prints `ratio desk start|memory|idle cpu: <x>`,
// `channel renderers: <MB>` and `ratio desk memory without channel: <x>`
// (desk / bare), the widest gap between the desk's first and last page, and
// the idle CPU of both step by step.
//
//   desk_bench [--runs N] [--settle S] [--idle S]
// (9 runs by default: a launch's start varies by more than a tenth from one
// launch to the next on a shared machine, and the median of five does too.)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double start = -1;  // seconds until the fourth page loaded; -1: never
    double spread = 0;  // seconds between the first and the last page
    double pssMb = 0;
    // The renderers of the tree other than the four start pages' (the desk
    // names those as they load): the DevTools channel's, on the desk.
    int otherRenderers = 0;
    double otherRenderersMb = 0;
    double idleCpu = 0;             // seconds of CPU over the idle window
    std::vector<double> idleSteps;  // the same, step by step
};

constexpr int kIdleStep = 5;

// The fields of /proc/<pid>/stat after the program name (which may hold
// spaces and parentheses), from the state (field 3) on.
bool statFields(int pid, std::istringstream& rest)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return false;
    rest.str(text.substr(close + 2));
    return true;
}

std::map<int, std::vector<int>> childrenByParent()
{
    std::map<int, std::vector<int>> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::istringstream rest;
        if (!statFields(pid, rest))
            continue;
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(pid);
    }
    ::closedir(proc);
    return children;
}

std::vector<int> processTree(int root)
{
    const auto children = childrenByParent();
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto it = children.find(tree[i]);
        if (it != children.end())
            tree.insert(tree.end(), it->second.begin(), it->second.end());
    }
    return tree;
}

double pssMb(int pid)
{
    double kb = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0)
            kb += std::atof(line.c_str() + 4);
    return kb / 1024.0;
}

double treePssMb(int root)
{
    double mb = 0;
    for (int pid : processTree(root))
        mb += pssMb(pid);
    return mb;
}

std::string commandLine(int pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(cmdline)), {});
}

int parentOf(int pid)
{
    std::istringstream rest;
    char state = 0;
    int ppid = 0;
    if (statFields(pid, rest))
        rest >> state >> ppid;
    return ppid;
}

// A renderer says so on its command line, unless the engine's zygote forked
// it: then it carries the zygote's, and its parent is the zygote.
bool isRenderer(int pid)
{
    const std::string zygote("--type=zygote\0", 14);
    const std::string text = commandLine(pid);
    if (text.find(std::string("--type=renderer\0", 16)) != std::string::npos)
        return true;
    return text.find(zygote) != std::string::npos && commandLine(parentOf(pid)).find(zygote) != std::string::npos;
}

// Seconds on a CPU of every thread of the tree, by thread, from the
// scheduler's nanosecond count: far finer than the 10 ms ticks of
// /proc/<pid>/stat, which matters against an idle bare program's few
// milliseconds.
std::map<long, double> treeThreadCpu(int root)
{
    std::map<long, double> seconds;
    for (int pid : processTree(root)) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            continue;
        while (dirent* e = ::readdir(dir)) {
            const long tid = std::atol(e->d_name);
            if (tid <= 0)
                continue;
            std::ifstream schedstat(tasks + "/" + e->d_name + "/schedstat");
            double ns = 0;
            if (schedstat >> ns)
                seconds[tid] = ns / 1e9;
        }
        ::closedir(dir);
    }
    return seconds;
}

// CPU spent between two readings; a thread that started in between counts
// from zero, one that ended is left out.
double cpuBetween(const std::map<long, double>& before, const std::map<long, double>& after)
{
    double total = 0;
    for (const auto& [tid, s] : after) {
        const auto it = before.find(tid);
        total += s - (it == before.end() ? 0 : it->second);
    }
    return total;
}

Sample launch(const std::vector<std::string>& argv, const std::vector<std::string>& env, int settleSeconds,
              int idleSeconds)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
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
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

    Sample s;
    std::vector<double> loads;
    std::vector<int> pageRenderers;
    std::string pending;
    const auto settleEnd = t0 + std::chrono::seconds(settleSeconds);
    while (Clock::now() < settleEnd) {
        pollfd p{pipeFds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settleEnd - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // closed: the program ended
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.rfind("loaded ", 0) == 0) {
                loads.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                // "loaded <platform> <renderer pid>" (the bare program names no pid)
                const auto space = line.rfind(' ');
                if (space > 7)
                    if (const int renderer = std::atoi(line.c_str() + space + 1); renderer > 0)
                        pageRenderers.push_back(renderer);
            }
        }
    }
    if (loads.size() >= 4) {
        s.start = loads[3];
        s.spread = loads[3] - loads[0];
    }
    s.pssMb = treePssMb(pid);
    if (pageRenderers.size() >= 4)
        for (int p : processTree(pid))
            if (isRenderer(p) && std::find(pageRenderers.begin(), pageRenderers.end(), p) == pageRenderers.end()) {
                ++s.otherRenderers;
                s.otherRenderersMb += pssMb(p);
            }
    // The idle window in steps of five seconds, so a one-off (the engine's
    // own housekeeping after start-up) shows apart from a steady tick.
    auto previous = treeThreadCpu(pid);
    for (int done = 0; done < idleSeconds;) {
        const int step = std::min(kIdleStep, idleSeconds - done);
        std::this_thread::sleep_for(std::chrono::seconds(step));
        done += step;
        auto now = treeThreadCpu(pid);
        s.idleSteps.push_back(cpuBetween(previous, now));
        s.idleCpu += s.idleSteps.back();
        previous = std::move(now);
    }

    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i == 49) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ::kill(-pid, SIGKILL);  // helpers left in the group
    ::close(pipeFds[0]);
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
    int runs = 9, settle = 15, idle = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (opt == "--runs")
            runs = std::max(1, value);
        else if (opt == "--settle")
            settle = std::max(3, value);
        else if (opt == "--idle")
            idle = std::max(1, value);
    }

    // The desk keeps its profiles beside its program: give it a folder of its own.
    const fs::path work = fs::temp_directory_path() / ("tarnwick-desk-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "desk");
    fs::copy_file(TARNWICK_DESK_PROGRAM, work / "desk" / "Quillan", fs::copy_options::overwrite_existing);
    fs::permissions(work / "desk" / "Quillan", fs::perms::owner_all);
    std::error_code ignored;
    fs::copy_file(TARNWICK_ALARM_SOUND_FILE, work / "desk" / "ts.mp3", fs::copy_options::overwrite_existing, ignored);

    std::vector<std::string> env = {"TARNWICK_TRACE_STARTUP=1"};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        env.push_back("QT_QPA_PLATFORM=offscreen");
    if (::getuid() == 0)
        env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-background-networking --disable-component-update "
                      "--disable-sync --no-first-run --disable-quic");

    const std::vector<std::string> deskArgs = {(work / "desk" / "Quillan").string(), "--sandbox"};
    const std::vector<std::string> bareArgs = {TARNWICK_BARE_PROGRAM, (work / "bare").string()};

    std::vector<Sample> desk, bare;
    for (int r = 0; r < runs; ++r) {
        desk.push_back(launch(deskArgs, env, settle, idle));
        bare.push_back(launch(bareArgs, env, settle, idle));
        std::printf("run %d: desk start %.2f s spread %.2f s pss %.0f MB idle cpu %.3f s | "
                    "bare start %.2f s spread %.2f s pss %.0f MB idle cpu %.3f s\n",
                    r + 1, desk.back().start, desk.back().spread, desk.back().pssMb, desk.back().idleCpu,
                    bare.back().start, bare.back().spread, bare.back().pssMb, bare.back().idleCpu);
        std::fflush(stdout);
    }
    fs::remove_all(work, ignored);

    auto column = [](const std::vector<Sample>& v, double Sample::*m) {
        std::vector<double> out;
        for (const auto& s : v)
            out.push_back(s.*m);
        return out;
    };
    double widestSpread = 0;
    for (const auto& s : desk)
        widestSpread = std::max(widestSpread, s.spread);
    const bool allLoaded = std::none_of(desk.begin(), desk.end(), [](const Sample& s) { return s.start < 0; }) &&
                           std::none_of(bare.begin(), bare.end(), [](const Sample& s) { return s.start < 0; });
    if (!allLoaded)
        std::printf("note: some launch did not load all four pages within %d s\n", settle);
    std::printf("desk widest page spread: %.2f s\n", widestSpread);
    // Where in the idle window the time went, median of the runs per step.
    auto steps = [&](const std::vector<Sample>& v) {
        std::string out;
        for (std::size_t i = 0;; ++i) {
            std::vector<double> at;
            for (const auto& sample : v)
                if (i < sample.idleSteps.size())
                    at.push_back(sample.idleSteps[i]);
            if (at.empty())
                return out;
            out += " " + std::to_string(static_cast<int>(median(at) * 1000 + 0.5));
        }
    };
    std::printf("idle cpu in ms per %d s from %d s after launch, desk:%s | bare:%s\n", kIdleStep, settle,
                steps(desk).c_str(), steps(bare).c_str());
    const double bareIdle = std::max(median(column(bare, &Sample::idleCpu)), 0.01);
    std::printf("ratio desk start: %.2f\n",
                median(column(desk, &Sample::start)) / median(column(bare, &Sample::start)));
    std::printf("ratio desk memory: %.2f\n",
                median(column(desk, &Sample::pssMb)) / median(column(bare, &Sample::pssMb)));
    std::printf("ratio desk idle cpu: %.2f\n", median(column(desk, &Sample::idleCpu)) / bareIdle);
    // The DevTools channel's renderers apart: the desk's memory without them.
    std::vector<double> withoutChannel, channel;
    int channelRenderers = 0;
    for (const auto& s : desk) {
        withoutChannel.push_back(s.pssMb - s.otherRenderersMb);
        channel.push_back(s.otherRenderersMb);
        channelRenderers = std::max(channelRenderers, s.otherRenderers);
    }
    std::printf("channel renderers: %.0f MB (%d processes)\n", median(channel), channelRenderers);
    std::printf("ratio desk memory without channel: %.2f\n",
                median(withoutChannel) / median(column(bare, &Sample::pssMb)));
    return allLoaded ? 0 : 1;
}
