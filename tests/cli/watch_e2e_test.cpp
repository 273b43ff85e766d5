// `Quillan watch` as cron calls it: the real program in a folder of its own,
// its runs against the program's own sandbox with a catalogue of the test's,
// alerts posted to a receiver on loopback. Between two runs the catalogue
// changes (a price down, a product gone, one new) and the receiver gets what
// the watch's rules select; a receiver answering 500 is tried again, then
// the failure is told without the address's token. A run that spends the
// day's page budget is told as such; run-due killed takes its run with it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_http.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& extra)
{
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

using Result = test_support::ProcessResult;

// Records every post: /hook answers 200, /fail 500.
class Receiver : public test_support::LoopbackHttp {
public:
    struct Got {
        std::string path, body, contentType;
    };
    Receiver()
    {
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            got_.push_back({req.path, req.body, req.get_header_value("Content-Type")});
        };
        server_.Post("/hook", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{}", "application/json");
        });
        server_.Post("/fail", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 500;
        });
        start();
    }
    std::vector<Got> posts(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        std::vector<Got> list;
        for (const auto& g : got_)
            if (g.path == path)
                list.push_back(g);
        return list;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        got_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Got> got_;
};

class WatchCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("TARNWICK_DATA_DIR");
        work_ = fs::path(TARNWICK_CLI_WORK_DIR) / ("watch-" + std::to_string(::getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_ / "desk");
        program_ = work_ / "desk" / "Quillan";
        std::error_code ec;
        fs::create_hard_link(TARNWICK_QUILLAN_PROGRAM, program_, ec);
        if (ec)
            fs::copy_file(TARNWICK_QUILLAN_PROGRAM, program_, fs::copy_options::overwrite_existing);
        catalogue_ = work_ / "catalogue";
        fs::copy(TARNWICK_SANDBOX_CATALOGUE_DIR, catalogue_, fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(work_); }

    // Starts `Quillan watch ARGS --data-dir DATA`; its output goes to a log pair of its own.
    test_support::ChildProcess startWatch(std::vector<std::string> args)
    {
        std::vector<std::string> all{program_.string(), "watch"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--data-dir", (work_ / "data").string()});
        return test_support::ChildProcess(all, work_ / ("log-" + std::to_string(++serial_)));
    }
    // `Quillan watch ARGS --data-dir DATA`, to its end.
    Result watch(std::vector<std::string> args, int limitS = 600) { return startWatch(std::move(args)).wait(limitS); }
    std::vector<std::string> sandbox() const { return {"--sandbox-catalogue", catalogue_.string()}; }

    // Changes the sandbox shop's products: f edits the shop's one page.
    void editShop(const std::string& mallId, const std::function<void(Json& page)>& f)
    {
        const fs::path file = catalogue_ / "pdd.json";
        Json pdd = Json::parse(test_support::readFile(file));
        for (auto& shop : pdd["shops"])
            if (shop["mall_id"] == mallId)
                f(shop["pages"][0]);
        test_support::writeFile(file, pdd.dump());
    }

    fs::path work_, program_, catalogue_;
    int serial_ = 0;
};

TEST_F(WatchCli, AWatchedShopsChangesReachTheReceiverAsTheRulesSelectThem)
{
    Receiver receiver;
    const std::string token = "tok3n5ecret";
    const Result added = watch({"add", "--platform", "pdd", "--shop", "640099", "--delay", "300", "--every", "6h",
                                "--alert", "price-drop=5%", "--alert", "gone", "--notify",
                                "webhook:" + receiver.url("/hook") + "?access_token=" + token, "--notify",
                                "webhook:" + receiver.url("/fail")});
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    EXPECT_EQ(added.out, "1\n");

    // The first run has nothing to compare with: nothing is told.
    const Result first = watch(with({"run-due"}, sandbox()));
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("outcome=finished"), std::string::npos) << first.out;
    EXPECT_TRUE(receiver.posts("/hook").empty());
    // Not due again for six hours.
    const Result notDue = watch(with({"run-due"}, sandbox()));
    EXPECT_EQ(notDue.code, 0) << notDue.out << notDue.err;
    EXPECT_NE(notDue.out.find("no watch is due"), std::string::npos) << notDue.out;

    // A price down by 18 %, a product gone, a new one.
    editShop("640099", [](Json& page) {
        page[0]["price_info"] = "0.9";
        page.erase(1);
        page.push_back({{"goods_id", 340003}, {"goods_name", "小店商品丙"}, {"price_info", "3.3"}});
    });
    const Result second = watch(with({"run-due", "--all"}, sandbox()));
    EXPECT_EQ(second.code, 0) << second.out << second.err;
    const auto hook = receiver.posts("/hook");
    ASSERT_EQ(hook.size(), 1u) << second.out << second.err;
    EXPECT_EQ(hook[0].contentType, "application/json");
    const Json alert = Json::parse(hook[0].body);
    EXPECT_EQ(alert["event"], "changes");
    EXPECT_EQ(alert["watch"], 1);
    EXPECT_EQ(alert["platform"], "pdd");
    EXPECT_EQ(alert["kind"], "shop");
    EXPECT_EQ(alert["target"], "640099");
    EXPECT_EQ(alert["run"]["outcome"], "finished");
    ASSERT_EQ(alert["changes"].size(), 2u) << alert.dump();  // the new product is no rule's
    std::map<std::string, Json> byChange;
    for (const auto& change : alert["changes"])
        byChange[change["change"]] = change;
    EXPECT_EQ(byChange["price"]["old"], "1.1");
    EXPECT_EQ(byChange["price"]["new"], "0.9");
    EXPECT_NE(byChange["price"]["link"].get<std::string>().find("340001"), std::string::npos);
    EXPECT_NE(byChange["gone"]["link"].get<std::string>().find("340002"), std::string::npos);

    // The receiver answering 500 was tried three times, then the failure told by host.
    EXPECT_EQ(receiver.posts("/fail").size(), 3u);
    EXPECT_NE(second.err.find("not delivered to webhook:127.0.0.1"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("500"), std::string::npos) << second.err;
    // The token is in the store, never on the screen.
    const Result listed = watch({"list"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("1  pdd shop 640099"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("every 6h"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("alert=price-drop=5%,gone"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("finished"), std::string::npos) << listed.out;
    for (const Result* r : {&added, &first, &second, &listed})
        EXPECT_EQ((r->out + r->err).find(token), std::string::npos) << r->out << r->err;

    // Nothing changed since: nothing is told again.
    receiver.clear();
    const Result third = watch(with({"run-due", "--all"}, sandbox()));
    EXPECT_EQ(third.code, 0) << third.out << third.err;
    EXPECT_TRUE(receiver.posts("/hook").empty()) << receiver.posts("/hook")[0].body;
}

TEST_F(WatchCli, AFailedRunIsToldWhateverTheRulesAndEndsWithItsCode)
{
    Receiver receiver;
    // A JD shop the sandbox does not have: the run fails.
    const Result added = watch({"add", "--platform", "jd", "--shop", "424242", "--delay", "300", "--daily", "09:30",
                                "--notify", "webhook:" + receiver.url("/hook")});
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    const Result run = watch(with({"run-due", "--all"}, sandbox()));
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    const auto hook = receiver.posts("/hook");
    ASSERT_EQ(hook.size(), 1u) << run.out << run.err;
    const Json alert = Json::parse(hook[0].body);
    EXPECT_EQ(alert["event"], "run-failed");
    EXPECT_EQ(alert["platform"], "jd");
    EXPECT_EQ(alert["run"]["outcome"], "failed");
    EXPECT_TRUE(alert["changes"].empty());
}

TEST_F(WatchCli, ListAndRemoveRoundTripAndBadInputEndsWithCode2)
{
    const Result a = watch({"add", "--platform", "pdd", "--shop", "640099", "--every", "30m"});
    const Result b =
        watch({"add", "--platform", "taobao", "--keyword", "茶杯", "--pages", "2", "--daily", "09:30", "--quiet",
               "23:00-07:00", "--alert", "new", "--notify", "desktop", "--repeat-window", "90"});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.out, "2\n");
    Result list = watch({"list"});
    EXPECT_NE(list.out.find("1  pdd shop 640099"), std::string::npos) << list.out;
    EXPECT_NE(
        list.out.find(
            "2  taobao keyword 茶杯  pages=2  daily 09:30 quiet 23:00-07:00  alert=new  notify=desktop  repeat=90m"),
        std::string::npos)
        << list.out;

    EXPECT_EQ(watch({"remove", "1"}).code, 0);
    const Result again = watch({"remove", "1"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("no watch 1"), std::string::npos) << again.err;
    list = watch({"list"});
    EXPECT_EQ(list.out.find("pdd shop 640099"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("taobao keyword"), std::string::npos) << list.out;

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<std::string> shop{"add", "--platform", "pdd", "--shop", "640099"};
    const std::vector<Case> bad{
        {with(shop, {"--every", "6h", "--alert", "cheaper"}), "unknown alert rule"},
        {with(shop, {"--every", "six hours"}), "cannot read the interval"},
        {with(shop, {"--daily", "9.30"}), "cannot read the time"},
        {with(shop, {"--every", "6h", "--notify", "webhook:file:///etc/passwd"}), "http:// or https://"},
        {{"frobnicate"}, "unknown watch command"},
        {with(shop, {"--every", "6h", "--repeat-window", "an hour"}), "cannot read the repeat window"},
    };
    for (const auto& c : bad) {
        const Result r = watch(c.args);
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    list = watch({"list"});
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;  // nothing was added
}

TEST_F(WatchCli, TheDaysPageBudgetIsToldAsItsOwnEventNotAsAFailure)
{
    Receiver receiver;
    fs::create_directories(work_ / "data");
    std::ofstream(work_ / "data" / "pacing.ini") << "1688 budget=1\n";
    // A shop of three pages: the budget stops it after the first.
    const Result added = watch({"add", "--platform", "1688", "--shop", "shop1480697891346", "--delay", "300", "--every",
                                "6h", "--notify", "webhook:" + receiver.url("/hook")});
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    const Result run = watch(with({"run-due"}, sandbox()));
    EXPECT_EQ(run.code, 11) << run.out << run.err;
    const auto hook = receiver.posts("/hook");
    ASSERT_EQ(hook.size(), 1u) << run.out << run.err;
    const Json alert = Json::parse(hook[0].body);
    EXPECT_EQ(alert["event"], "budget");
    EXPECT_EQ(alert["run"]["outcome"], "budget");
    // The run is the one the summary named, read from the store.
    EXPECT_EQ(alert["run"]["id"], 1) << run.out;
    EXPECT_NE(run.out.find(" run-id=1 account=\"默认\" file="), std::string::npos) << run.out;
    EXPECT_GT(alert["run"]["rows"].get<int>(), 0);
    EXPECT_NE(run.out.find("watch 1: alert budget"), std::string::npos) << run.out;
}

// The process's state letter from /proc, or 0 when it is gone.
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// The child of `parent` named `name`, 0 for none.
pid_t childOf(pid_t parent, const std::string& name)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        const pid_t ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
        if (ppid == parent && comm == name)
            return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

TEST_F(WatchCli, KillingRunDueEndsItsRunToo)
{
    // A slow watch: pages five minutes apart, so only the signal ends its run soon.
    const Result added =
        watch({"add", "--platform", "1688", "--shop", "shop1480697891346", "--delay", "300000", "--every", "6h"});
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    struct Case {
        int signal;
        int code;  // run-due's exit code; killed outright: 1000 + the signal
    };
    for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGKILL, 1000 + SIGKILL}}) {
        SCOPED_TRACE(strsignal(c.signal));
        test_support::ChildProcess due = startWatch(with({"run-due", "--all"}, sandbox()));
        ASSERT_GT(due.pid(), 0);
        // The run is going once its first page is asked for.
        due.waitForOutput("start 1688 shop run", 240);
        const pid_t run = childOf(due.pid(), "Quillan");
        ASSERT_GT(run, 0) << due.out() << due.err();

        due.signal(c.signal);
        const Result ended = due.wait(600);
        EXPECT_EQ(ended.code, c.code) << ended.out << ended.err;
        // The run is gone: waited for by run-due, or ended by the parent's death.
        const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < gone && processState(run) != 0 && processState(run) != 'Z')
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char state = processState(run);
        EXPECT_TRUE(state == 0 || state == 'Z') << "the run " << run << " is still there: " << state;
        if (c.signal != SIGKILL) {
            EXPECT_NE(ended.out.find("outcome=" + std::string(c.signal == SIGINT ? "interrupted" : "terminated")),
                      std::string::npos)
                << ended.out;
        }
    }
}

}  // namespace
