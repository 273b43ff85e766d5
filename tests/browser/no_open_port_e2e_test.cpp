// The desk drives its browsers without any listening socket: whatever the
// environment and the arguments ask for, once the four platform browsers
// are up and answering, neither the process nor any process it started owns
// a listening TCP or unix socket that was not there before (the sandbox's
// own sites listen in this test process).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desk/browser/login_state.h"
#include "desk/browser/qt/devtools_channel.h"
#include "tests/common/e2e_desk.h"

namespace {

using desk::Platform;
using desk::qt::QtBrowserModule;

// Inodes of the listening sockets of this network namespace.
std::set<std::string> listeningInodes()
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // titles
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (state == "0A")  // LISTEN
                inodes.insert(inode);
        }
    }
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string num, refs, protocol, flags, type, state, inode;
        f >> num >> refs >> protocol >> flags >> type >> state >> inode;
        if (std::stoul(flags, nullptr, 16) & 0x10000)  // accepts connections
            inodes.insert(inode);
    }
    return inodes;
}

// Socket inodes a process holds open.
std::set<std::string> socketsOf(int pid)
{
    std::set<std::string> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return inodes;
    while (dirent* e = ::readdir(d)) {
        char target[256];
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string link(target, static_cast<std::size_t>(n));
        if (link.rfind("socket:[", 0) == 0)
            inodes.insert(link.substr(8, link.size() - 9));
    }
    ::closedir(d);
    return inodes;
}

// Every process below this one.
std::vector<int> descendants()
{
    std::vector<std::pair<int, int>> parentOf;  // pid, ppid
    DIR* d = ::opendir("/proc");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        const auto close = all.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(all.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        parentOf.emplace_back(pid, ppid);
    }
    if (d)
        ::closedir(d);
    std::vector<int> found{::getpid()};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : parentOf)
            if (ppid == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

std::set<std::string> listeningOf(int pid, const std::set<std::string>& listening)
{
    std::set<std::string> out;
    for (const auto& inode : socketsOf(pid))
        if (listening.count(inode))
            out.insert(inode);
    return out;
}

bool somethingListensOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
}

// A port nothing listens on now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(NoOpenPort, RemoteDebuggingSwitchesAreTakenFromTheArguments)
{
    struct Case {
        std::vector<std::string> in, kept;
    };
    const Case cases[] = {
        {{"Quillan", "--sandbox", "--remote-debugging-port=9222"}, {"Quillan", "--sandbox"}},
        {{"Quillan", "-remote-debugging-port=9222", "--remote-allow-origins=*", "--data-dir", "/x"},
         {"Quillan", "--data-dir", "/x"}},
        {{"Quillan", "--remote-debugging-pipe", "--remote-debugging-address=0.0.0.0"}, {"Quillan"}},
        {{"Quillan", "remote-debugging-port=1", "--data-dir=/remote-debugging"},
         {"Quillan", "remote-debugging-port=1", "--data-dir=/remote-debugging"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage = c.in;
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(c.in.size());
        QtBrowserModule::prepareProcess(argc, argv.data());
        std::vector<std::string> kept(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(kept, c.kept) << c.in.back();
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

TEST(NoOpenPort, NoListeningSocketWithAllFourBrowsersUp)
{
    // Every way the engine knows to open its DevTools endpoint, asked for.
    const int envPort = freePort(), flagPort = freePort();
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + QByteArray::number(envPort));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") +
                                              " --disable-sync --remote-debugging-port=" +
                                              QByteArray::number(flagPort) + " --remote-allow-origins=*");

    auto* d = e2e::Desk::get();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING").isEmpty());
    EXPECT_FALSE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("remote-"));
    EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--disable-sync"));
    const std::set<std::string> before = listeningOf(::getpid(), listeningInodes());

    for (Platform p : {Platform::Pdd, Platform::Jd, Platform::Taobao, Platform::A1688}) {
        auto b = d->browser(p);
        ASSERT_TRUE(b);
        EXPECT_EQ(desk::evaluateScript(b, "1+1"), "2") << "platform " << static_cast<int>(p);
        EXPECT_TRUE(b->IsDrivable());
    }
    e2e::serveFor(500);

    const std::set<std::string> listening = listeningInodes();
    std::set<std::string> mine = listeningOf(::getpid(), listening);
    for (const auto& inode : before)
        mine.erase(inode);
    EXPECT_TRUE(mine.empty()) << mine.size() << " listening socket(s) opened by the desk, first inode "
                              << *mine.begin();
    const std::vector<int> children = descendants();
    EXPECT_FALSE(children.empty());  // the engine's processes
    for (int pid : children)
        EXPECT_TRUE(listeningOf(pid, listening).empty()) << "child " << pid << " owns a listening socket";
    EXPECT_FALSE(somethingListensOn(envPort));
    EXPECT_FALSE(somethingListensOn(flagPort));
}

// Replies of every size come through the channel whole: small ones over the
// page's console, large ones pulled and parsed off the GUI thread, text
// outside ASCII included.
TEST(NoOpenPort, RepliesOfAnySizeArriveWhole)
{
    auto* d = e2e::Desk::get();
    ASSERT_NE(d, nullptr);
    auto b = d->browser(Platform::Jd);
    struct Case {
        const char* script;
        std::size_t length;  // of the UTF-8 value
    };
    const Case cases[] = {
        {"'中'.repeat(100)", 300},
        {"'x'.repeat(70000)", 70000},
        {"'数据'.repeat(40000)", 240000},
        {"'y'.repeat(3 * 1024 * 1024)", 3 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        const std::string value = desk::evaluateScript(b, c.script);  // scripts and values are UTF-8
        EXPECT_EQ(value.size(), c.length) << c.script;
    }
    // Big and small answers asked for one after the other, many times.
    for (int i = 0; i < 6; ++i) {
        const std::string big = desk::evaluateScript(b, "'" + std::to_string(i) + "' + 'z'.repeat(100000)");
        EXPECT_EQ(big.size(), 100001u);
        EXPECT_EQ(big.substr(0, 1), std::to_string(i));
        EXPECT_EQ(desk::evaluateScript(b, "'s" + std::to_string(i) + "'"), "s" + std::to_string(i));
    }
}

// Last in this program: it gives the desk's channel up. A browser that
// cannot be driven says so in its platform's log and runs refuse to start on
// it; no port is opened instead.
TEST(NoOpenPort, WithoutTheChannelTheDeskFailsClosed)
{
    auto* d = e2e::Desk::get();
    ASSERT_NE(d, nullptr);
    auto* module = dynamic_cast<QtBrowserModule*>(d->state.module);
    ASSERT_NE(module, nullptr);
    auto jd = d->browser(Platform::Jd);  // up and driven until now
    d->reset(Platform::Jd);
    module->channel().close("the engine's DevTools frontend did not answer");
    EXPECT_FALSE(jd->IsDrivable());
    EXPECT_EQ(d->messages(Platform::Jd), std::vector<std::string>{desk::kUndrivableBrowserLine});

    auto* container = new QWidget;
    container->resize(430, 900);
    container->show();
    auto b = module->CreateBrowser("about:blank", container, 0, 0, 430, 900, d->state.runDir + "/4183/pdd/", 1, {},
                                   desk::kPhoneBrowserTag);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->IsDrivable());
    EXPECT_EQ(desk::evaluateScript(b, "1+1"), "");

    d->reset(Platform::Pdd);
    desk::resolve_platform_browser(d->state, Platform::Pdd, container);
    EXPECT_EQ(d->state.of(desk::Platform::Pdd).browser(), b);
    bool ran = false;
    desk::RunRoutines routines;
    routines.keywordRun = routines.shopRun = [&ran] { ran = true; };
    desk::start_run(d->state, Platform::Pdd, routines);
    e2e::serveFor(300);
    EXPECT_FALSE(ran);
    EXPECT_EQ(d->state.of(desk::Platform::Pdd).running.load(), 0);
    EXPECT_EQ(d->messages(Platform::Pdd),
              (std::vector<std::string>{desk::kUndrivableBrowserLine, desk::kRunRefusedLine}));
    EXPECT_EQ(QtBrowserModule::debuggingPort(), 0);
    EXPECT_TRUE(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING").isEmpty());
}
