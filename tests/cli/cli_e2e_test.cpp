// `Quillan run` as a scheduler calls it: the real program in a folder of its
// own (its browser profiles, cookie files and hosts.ini beside it), against
// the sandbox sites on loopback. The output files hold the catalogue's
// products; every ending has its exit code and leaves a complete file.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/hosts.h"
#include "desk/cli/run_output.h"
#include "desk/cli/run_summary.h"
#include "desk/core/accounts.h"
#include "desk/core/data_lock.h"
#include "desk/store/store.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;
using sandbox::Json;

namespace {

using Result = test_support::ProcessResult;

// The product id at the end of a product link (goods_id=…, /ID.html, id=…).
std::string idOf(std::string link)
{
    // Removes the ".html" ending and then takes what follows the last '=' or '/'. For example,
    // ".../goods.html?goods_id=123" gives "123" and ".../12345.html" gives "12345". The size check
    // keeps a bare ".html" from becoming empty.
    if (link.size() > 5 && link.ends_with(".html"))
        link.resize(link.size() - 5);
    // A link with neither '=' nor '/' is returned whole.
    const auto at = link.find_last_of("=/");
    return at == std::string::npos ? link : link.substr(at + 1);
}

std::string text(const Json& object, const char* key)
{
    const auto& v = object[key];
    // Values that are not strings are dumped, so a numeric catalogue id such as 8890001 becomes
    // "8890001" and can be compared with ids taken from links.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

const Json& entry(const Json& list, const char* key, const std::string& value)
{
    // Returns the first element of the list whose key, as text, equals the value.
    for (const auto& e : list)
        if (text(e, key) == value)
            return e;
    // When nothing matches, a static empty object is returned, because the result is a reference
    // that must outlive the call.
    static const Json none = Json::object();
    return none;
}

// `Quillan run ARGS` with its output in LOGS.out and LOGS.err.
test_support::ChildProcess startRun(const fs::path& program, const std::vector<std::string>& args, const fs::path& logs)
{
    // The argument list is the program path, then "run", then the test's arguments.
    std::vector<std::string> all{program.string(), "run"};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::ChildProcess(all, logs);
}

class CliRun : public ::testing::Test {
public:
    // One sandbox serves every test in the suite. It is started once here and deleted in
    // TearDownTestSuite.
    static void SetUpTestSuite()
    {
        box = new sandbox::Sandbox;
        ASSERT_TRUE(box->start({})) << box->error();
        // The host map is also set in this process, so config::host calls made by the tests
        // resolve to the sandbox's hosts.
        config::setHosts(box->hostMap());
        // The program's browser trusts the sandbox's certificate.
        std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
        // The flag is added to any Chromium flags already in the environment, which are kept
        // rather than replaced.
        flags += " --ignore-certificate-errors-spki-list=" + box->spkiSha256();
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
        ::unsetenv("TARNWICK_DATA_DIR");

        // The work folder carries the process id, so separate test processes do not clean up each
        // other's files.
        work = fs::path(TARNWICK_CLI_WORK_DIR) / ("run-" + std::to_string(::getpid()));
        fs::remove_all(work);
        // The program is installed in work/desk, with hosts.ini written beside it.
        program = install(work / "desk");
        ASSERT_TRUE(box->writeHostsIni((work / "desk" / "hosts.ini").string()));
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(work);
        delete box;
    }

protected:
    // The program in a folder of its own, as it is installed.
    static fs::path install(const fs::path& dir)
    {
        fs::create_directories(dir);
        const fs::path target = dir / "Quillan";
        std::error_code ec;
        // A hard link is tried first, with the error kept in ec rather than thrown. When linking
        // fails, the program is copied, replacing any earlier copy.
        fs::create_hard_link(TARNWICK_QUILLAN_PROGRAM, target, ec);
        if (ec)
            fs::copy_file(TARNWICK_QUILLAN_PROGRAM, target, fs::copy_options::overwrite_existing);
        return target;
    }

    fs::path out(const std::string& name) const { return work / name; }

    Result run(const std::vector<std::string>& args, int limitS = 300, const fs::path& prog = program)
    {
        // Each run logs under a new numbered name, such as log-1 or log-2, so the logs of one test
        // never overwrite another's.
        return startRun(prog, args, work / ("log-" + std::to_string(++serial))).wait(limitS);
    }
    // start is const yet still increments serial, which is allowed because serial is a static
    // member shared with run.
    test_support::ChildProcess start(const std::vector<std::string>& args) const
    {
        return startRun(program, args, work / ("log-" + std::to_string(++serial)));
    }

    // The ids of the rows in an output file.
    static std::multiset<std::string> idsIn(const fs::path& file)
    {
        std::multiset<std::string> ids;
        // The links are read from the CSV and reduced to product ids. A multiset keeps duplicates,
        // so a row written twice fails an equality check.
        for (const auto& link : desk::cli::csv_links(test_support::readFile(file)))
            ids.insert(idOf(link));
        return ids;
    }
    // Rows, title line not counted.
    static std::size_t rowCount(const fs::path& file)
    {
        const std::string bytes = test_support::readFile(file);
        std::size_t lines = 0;
        // Counts the CRLF line endings. For example, "title\r\nrow\r\nrow\r\n" has three endings
        // and gives 2. An empty file, or one without a CRLF, gives 0.
        for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
            ++lines;
        return lines == 0 ? 0 : lines - 1;
    }
    static std::string titleLine(const fs::path& file)
    {
        const std::string bytes = test_support::readFile(file);
        // Takes the bytes up to the first CRLF, or the whole file when there is none, and passes
        // them through support::toUtf8 before they are compared with the tests' UTF-8 literals.
        return support::toUtf8(bytes.substr(0, bytes.find("\r\n")));
    }

    static inline sandbox::Sandbox* box = nullptr;
    static inline fs::path work;
    static inline fs::path program;
    static inline int serial = 0;
};

std::multiset<std::string> ids(const std::vector<std::string>& list)
{
    // Builds a multiset from expected ids, so it can be compared with idsIn.
    return std::multiset<std::string>(list.begin(), list.end());
}

TEST_F(CliRun, BadArgumentsEndWithCode2AndTheUsageOnStderrHelpWithCode0)
{
    // The cases are no arguments, an unknown platform, a shop and a keyword given together, and a
    // timeout that is not a number.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {"--platform", "ebay", "--shop", "1", "--out", out("x.csv").string()},
             {"--platform", "pdd", "--shop", "1", "--keyword", "k", "--out", out("x.csv").string()},
             {"--platform", "pdd", "--shop", "1", "--out", out("x.csv").string(), "--timeout", "soon"}}) {
        const Result r = run(args, 60);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("Usage: Quillan run"), std::string::npos) << r.err;
    }
    // None of the refused runs may create the output file.
    EXPECT_FALSE(fs::exists(out("x.csv")));
    const Result help = run({"--help"}, 60);
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
}

TEST_F(CliRun, ShopRunsOfAllFourPlatformsWriteTheShopsProducts)
{
    struct Case {
        const char* platform;
        std::string shop;
        std::vector<std::string> expected;
        const char* salesTitle;
        std::vector<std::string> extra;
    };
    std::vector<Case> cases;
    {
        std::vector<std::string> e;
        // The pdd shop's expected goods are every item on every catalogue page, flattened in page
        // order.
        for (const auto& page : entry(box->catalogue().platform("pdd")["shops"], "mall_id", "600102267")["pages"])
            for (const auto& g : page)
                e.push_back(text(g, "goods_id"));
        // Each platform's extra arguments set its paging delay; jd also sorts by price.
        cases.push_back({"pdd", "600102267", e, "销量", {"--delay", "500"}});
    }
    {
        std::vector<std::string> e;
        for (const auto& p : entry(box->catalogue().platform("jd")["shops"], "shop_id", "1000000127")["products"])
            e.push_back(text(p, "sku"));
        cases.push_back({"jd", "1000000127", e, "评价", {"--delay", "300", "--sort", "price"}});
    }
    {
        std::vector<std::string> e;
        // The taobao shop is reached through the URL of one of its item pages, not through its id,
        // so the run must find the shop from the item.
        for (const auto& page : entry(box->catalogue().platform("taobao")["shops"], "app_uid", "2207654321")["pages"])
            for (const auto& p : page)
                e.push_back(text(p, "id"));
        // The shop found through one of its item pages.
        cases.push_back(
            {"taobao", box->url("taobao_item", "/item.htm?id=726679175880"), e, "销量", {"--delay", "500"}});
    }
    {
        std::vector<std::string> e;
        for (const auto& page :
             entry(box->catalogue().platform("1688")["shops"], "shop_id", "shop1480697891346")["pages"])
            for (const auto& p : page)
                e.push_back(text(p, "id"));
        // This one against the program's own sandbox.
        cases.push_back({"1688", "shop1480697891346", e, "销量/销售金额", {"--delay", "500", "--sandbox"}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        ASSERT_FALSE(c.expected.empty());
        const fs::path file = out(std::string("shop-") + c.platform + ".csv");
        std::vector<std::string> args{"--platform", c.platform,    "--shop",    c.shop,
                                      "--out",      file.string(), "--timeout", "400"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args, 500);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(idsIn(file), ids(c.expected)) << r.out;
        EXPECT_EQ(rowCount(file), c.expected.size());
        // The sales column title differs by platform, so each case gives its own.
        EXPECT_EQ(titleLine(file), std::string("商品标题,商品ID,价格,") + c.salesTitle + ",店铺ID");
        EXPECT_NE(r.out.find("page 1/"), std::string::npos) << r.out;
        // The "rows N" line must report exactly the number of expected ids.
        EXPECT_NE(r.out.find("rows " + std::to_string(c.expected.size())), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("summary: exit=0 outcome=finished"), std::string::npos) << r.out;
    }
}

TEST_F(CliRun, KeywordRunsOpenThePlatformsSearchAndGatherItsPages)
{
    struct Case {
        const char* platform;
        const char* keyword;
        std::vector<std::string> expected;  // unique ids
        std::vector<std::string> extra;
    };
    // Collects the ids from the first maxPages pages of a keyword's results, leaving out entries
    // marked as ads and ids already seen. The limit of 2 for pdd matches "--pages 2"; 99 takes
    // every page the catalogue has.
    auto pagesOf = [](const char* platform, const char* keyword, const char* idKey, std::size_t maxPages) {
        std::vector<std::string> e;
        std::set<std::string> seen;
        std::size_t n = 0;
        for (const auto& page : entry(box->catalogue().platform(platform)["keywords"], "keyword", keyword)["pages"]) {
            if (++n > maxPages)
                break;
            for (const auto& p : page)
                if (!p.value("ad", false) && seen.insert(text(p, idKey)).second)
                    e.push_back(text(p, idKey));
        }
        return e;
    };
    const std::vector<Case> cases{
        {"pdd", "手机壳", pagesOf("pdd", "手机壳", "goods_id", 2), {"--delay", "500", "--pages", "2"}},
        {"jd", "笔记本", pagesOf("jd", "笔记本", "sku", 99), {"--delay", "300"}},
        {"taobao", "连衣裙", pagesOf("taobao", "连衣裙", "nid", 99), {"--delay", "1000"}},
        {"1688", "保温杯", pagesOf("1688", "保温杯", "offerid", 99), {"--delay", "300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        ASSERT_FALSE(c.expected.empty());
        const fs::path file = out(std::string("keyword-") + c.platform + ".csv");
        std::vector<std::string> args{"--platform", c.platform,    "--keyword", c.keyword,
                                      "--out",      file.string(), "--timeout", "400"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args, 500);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(idsIn(file), ids(c.expected)) << r.out;
        EXPECT_NE(r.out.find("summary: exit=0"), std::string::npos) << r.out;
    }
}

TEST_F(CliRun, AVerificationStopsTheRunWithCode3)
{
    // The sandbox diverts the next 1688 request to a verification page. Without --on-verification,
    // the run stops with 3, and the output file still has its title line.
    box->armVerification("1688", 1);
    const fs::path file = out("verify.csv");
    const Result r = run({"--platform", "1688", "--shop", "shopcupfactory", "--delay", "300", "--out", file.string(),
                          "--timeout", "300"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_EQ(titleLine(file), "商品标题,商品ID,价格,销量/销售金额,店铺ID");
    EXPECT_NE(r.out.find("summary: exit=3 outcome=verification"), std::string::npos) << r.out;

    // Told to wait, the run waits for the verification to be passed, here
    // until its time limit.
    box->armVerification("1688", 1);
    // With --on-verification wait and a 30-second timeout, nobody passes the verification, so the
    // time limit ends the run with 5.
    const Result waited = run({"--platform", "1688", "--shop", "shopcupfactory", "--delay", "300", "--out",
                               file.string(), "--on-verification", "wait", "--timeout", "30"});
    EXPECT_EQ(waited.code, 5) << waited.out << waited.err;
    EXPECT_NE(waited.out.find("verification pending"), std::string::npos) << waited.out;
    // Disarms the verification so that later tests are not diverted.
    box->armVerification("1688", 0);
}

TEST_F(CliRun, AfterAVerificationTheBackOffSlowsTheWaitsAndTheRunStillGathersEveryRow)
{
    // The shop's list is diverted to the verification page once, and the page
    // is passed a moment after it shows, as the user would pass it.
    const fs::path data = work / "backoff-data";
    fs::create_directories(data);
    const fs::path file = out("backoff.csv");
    box->armVerification("1688", 1);
    // The sandbox passes the verification 1000 ms after it is shown.
    box->passVerificationsAfter("1688", 1000);
    const Result r = run({"--platform",
                          "1688",
                          "--shop",
                          "shop1480697891346",
                          "--delay",
                          "400",
                          "--out",
                          file.string(),
                          "--data-dir",
                          data.string(),
                          "--on-verification",
                          "wait",
                          "--backoff",
                          "3",
                          "--backoff-cap",
                          "9",
                          "--backoff-reset",
                          "2",
                          "--timeout",
                          "300"});
    // Both sandbox settings are undone straight after the run and before any assertion that could
    // end the test, so later tests never meet a verification.
    box->armVerification("1688", 0);
    box->passVerificationsAfter("1688", 0);
    EXPECT_EQ(r.code, 0) << r.out << r.err;

    // The waits after it were the delay times the factor, and the delay
    // itself again once two pages had come with none.
    const auto slowed = r.out.find("遇到验证后放慢：本次等待1200毫秒（设定400毫秒的3倍）");
    ASSERT_NE(slowed, std::string::npos) << r.out;
    // Searching again from just past the first match must find no second slow-down message.
    EXPECT_EQ(r.out.find("遇到验证后放慢", slowed + 1), std::string::npos) << "one verification, one step" << r.out;
    // With --backoff-reset 2, the wait goes back to 400 ms after two pages without a verification.
    // That message must come after the slow-down.
    EXPECT_NE(r.out.find("翻页等待恢复为设定的400毫秒", slowed), std::string::npos) << r.out;

    // Every offer of the shop was gathered all the same.
    std::multiset<std::string> wanted;
    for (const auto& page : entry(box->catalogue().platform("1688")["shops"], "shop_id", "shop1480697891346")["pages"])
        for (const auto& offer : page)
            wanted.insert(text(offer, "id"));
    EXPECT_EQ(idsIn(file), wanted);

    // The store keeps the verification with the run, met before its first page and passed.
    desk::Store::Opened opened = desk::Store::open((data / desk::Store::file_name).string());
    ASSERT_TRUE(opened.store) << opened.detail;
    const auto runs = opened.store->runs();
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 1u);
    const auto met = opened.store->verifications(runs->front().platform, 0);
    ASSERT_TRUE(met) << met.error();
    ASSERT_EQ(met->size(), 1u);
    EXPECT_EQ(met->front().runId, runs->front().id);
    // A pages count of 0 means the verification came before the first page, as the shop's list was
    // diverted at once.
    EXPECT_EQ(met->front().pagesInRun, 0);
    // A nonzero cleared time shows the verification was recorded as passed.
    EXPECT_GT(met->front().clearedAt, 0);
}

TEST_F(CliRun, AVerificationMetAfterSomePagesIsMeteredWithThePagesTurnedBeforeIt)
{
    // Pinduoduo diverts every second data page to its verification page:
    // the run stops at the first, after one page, and the meter says so.
    const fs::path data = work / "meter-data";
    fs::create_directories(data);
    // Every second pdd data page is diverted, so the first verification comes after one page and
    // the run ends with 3. The setting is undone right after the run.
    box->verifyEveryPages("pdd", 2);
    const Result r = run({"--platform", "pdd", "--shop", "641234567", "--delay", "300", "--out",
                          out("meter.csv").string(), "--data-dir", data.string(), "--timeout", "300"});
    box->verifyEveryPages("pdd", 0);
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("summary: exit=3 outcome=verification platform=pdd run=shop pages=1 "), std::string::npos)
        << r.out;

    long long beforeFirst = -1;
    {
        desk::Store::Opened opened = desk::Store::open((data / desk::Store::file_name).string());
        ASSERT_TRUE(opened.store) << opened.detail;
        const auto runs = opened.store->runs();
        ASSERT_TRUE(runs) << runs.error();
        ASSERT_EQ(runs->size(), 1u);
        const auto met = opened.store->verifications(runs->front().platform, 0);
        ASSERT_TRUE(met) << met.error();
        ASSERT_EQ(met->size(), 1u);
        EXPECT_EQ(met->front().runId, runs->front().id);
        // The second page was asked for while the first one's goods were
        // still being added: the count is 0 or 1 by then, and its response read.
        beforeFirst = met->front().pagesInRun;
        // Because the second page was asked for while the first one's goods were being added,
        // either 0 or 1 is accepted. The report checks below use whatever was recorded.
        EXPECT_LE(beforeFirst, 1);
        // Exactly one response had been read when the verification came.
        EXPECT_EQ(met->front().responsesInRun, 1);
        EXPECT_EQ(met->front().clearedAt, 0) << "nobody passed it";
    }

    const test_support::ProcessResult report = test_support::runProgram(
        {program.string(), "report", "risk", "--platform", "pdd", "--days", "1", "--data-dir", data.string()},
        work / "report-risk", 60);
    EXPECT_EQ(report.code, 0) << report.err;
    // The run's page counts even though it was counted after the run's end.
    EXPECT_EQ(report.out.rfind("platform=pdd runs=1 pages=1 verifications=1 pages_per_verification=1 "
                               "median_pages_before_first=" +
                                   std::to_string(beforeFirst) + " last=",
                               0),
              0u)
        << report.out;
    // pages_since_last is the run's one page minus those counted before the verification. For
    // example, a recorded 0 gives 1 and a recorded 1 gives 0.
    EXPECT_NE(report.out.find(" pages_since_last=" + std::to_string(1 - beforeFirst) + "\n"), std::string::npos)
        << report.out;
}

TEST_F(CliRun, TheDailyPageBudgetEndsWithCode11AndBadPacingWith2)
{
    // A data directory of its own: the day's pages are counted from its store.
    const fs::path data = work / "budget-data";
    fs::create_directories(data);
    const fs::path file = out("budget.csv");
    const std::vector<std::string> shop{"--platform", "1688",        "--shop",    "shop1480697891346",
                                        "--delay",    "300",         "--out",     file.string(),
                                        "--data-dir", data.string(), "--timeout", "300"};
    // Copies the shared shop arguments and adds the extra ones, so each call gets its own list.
    auto with = [&](std::vector<std::string> extra) {
        auto all = shop;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // A shop of several pages; a budget of one stops the run after the first.
    const Result r = run(with({"--budget", "1"}));
    EXPECT_EQ(r.code, 11) << r.out << r.err;
    EXPECT_NE(r.out.find("今日翻页已达上限1页，采集暂停"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary: exit=11 outcome=budget"), std::string::npos) << r.out;
    std::size_t inShop = 0;
    for (const auto& page : entry(box->catalogue().platform("1688")["shops"], "shop_id", "shop1480697891346")["pages"])
        inShop += page.size();
    EXPECT_GE(rowCount(file), 1u);
    // At least one row is written, but fewer than the whole shop, because the budget of one page
    // stopped the run.
    EXPECT_LT(rowCount(file), inShop) << "the rest of the shop waits for another day";

    // The same day the next run stops before its browser starts.
    const Result again = run(with({"--budget", "1"}));
    EXPECT_EQ(again.code, 11) << again.out << again.err;
    // The store in the same data directory already counts today's page, so the second run stops
    // with pages=0 before it starts its browser.
    EXPECT_NE(again.out.find("summary: exit=11 outcome=budget platform=1688 run=shop pages=0"), std::string::npos)
        << again.out;

    // Settings that cannot be used are refused before anything starts.
    const Result noReset = run(with({"--backoff", "2"}), 60);
    EXPECT_EQ(noReset.code, 2) << noReset.err;
    EXPECT_NE(noReset.err.find("backoff-reset"), std::string::npos) << noReset.err;
    // A pacing.ini with a daily budget of 0 in the data directory is refused, and the error names
    // its file and line.
    std::ofstream(data / "pacing.ini") << "1688 budget=0\n";
    const Result badFile = run(shop, 60);
    EXPECT_EQ(badFile.code, 2) << badFile.err;
    EXPECT_NE(badFile.err.find("pacing.ini line 1: a daily page budget of 0"), std::string::npos) << badFile.err;
}

TEST_F(CliRun, AnUnreachablePlatformOrALoginPageEndWithCode4)
{
    // The shop "link" is the platform's login page.
    const Result login = run({"--platform", "taobao", "--shop", box->url("taobao_login", "/member/login.jhtml"),
                              "--delay", "300", "--out", out("login.csv").string(), "--timeout", "300"});
    EXPECT_EQ(login.code, 4) << login.out << login.err;
    EXPECT_NE(login.out.find("outcome=login-required"), std::string::npos) << login.out;

    // Every host on a loopback port where nothing listens.
    const fs::path dir = work / "nowhere";
    const fs::path nowhere = install(dir);
    std::string hosts;
    // Every host kind in the map is pointed at port 1 on loopback, where nothing listens.
    for (const auto& [kind, host] : box->hostMap())
        hosts += kind + "=nowhere.localhost:1\n";
    test_support::writeFile(dir / "hosts.ini", hosts);
    // The run uses the separately installed program, which reads the hosts.ini just written. Its
    // 360-second wait is longer than the run's own 300-second timeout.
    const Result r =
        run({"--platform", "pdd", "--shop", "640099", "--out", out("nowhere.csv").string(), "--timeout", "300"}, 360,
            nowhere);
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("outcome=unreachable"), std::string::npos) << r.out;
    // An unreachable run still leaves a file, with no rows counted after the title line.
    EXPECT_EQ(rowCount(out("nowhere.csv")), 0u);
}

TEST_F(CliRun, TheTimeLimitEndsWithCode5AFailedShopWith1AnUnwritableFileWith6)
{
    const fs::path file = out("timeout.csv");
    // A 3-second timeout ends the jd run with 5. The title line is still written.
    const Result r = run({"--platform", "jd", "--shop", "1000000127", "--out", file.string(), "--timeout", "3"});
    EXPECT_EQ(r.code, 5) << r.out << r.err;
    EXPECT_EQ(titleLine(file), "商品标题,商品ID,价格,评价,店铺ID");

    // A JD shop without an app id is a failed run, not a finished one.
    const Result noShop = run({"--platform", "jd", "--shop", "424242", "--delay", "300", "--out",
                               out("noshop.csv").string(), "--timeout", "300"});
    EXPECT_EQ(noShop.code, 1) << noShop.out << noShop.err;
    EXPECT_NE(noShop.out.find("获取店铺appid失败"), std::string::npos) << noShop.out;

    // The output file's folder does not exist, so the run ends with 6 and names the output file on
    // stderr.
    const Result bad = run({"--platform", "jd", "--shop", "1000000127", "--out", (work / "no" / "such.csv").string()});
    EXPECT_EQ(bad.code, 6) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("output file"), std::string::npos) << bad.err;
}

TEST_F(CliRun, AnEmptyShopEndsWithCode9AShopThatStatesMoreThanItServesWith10)
{
    // The default catalogue and, on three platforms, a shop whose pages hold
    // nothing and one that states more than it serves.
    const fs::path catalogue = work / "outcome-catalogue";
    // A private catalogue folder is built from the sandbox's default catalogue plus extra shops.
    // The runs read it through --sandbox-catalogue.
    fs::create_directories(catalogue);
    Json jd = box->catalogue().platform("jd");
    // A jd shop with no products should end as empty (9). The next one states 200 items but serves
    // one, so it should end as short (10).
    jd["shops"].push_back({{"shop_id", "5550001"}, {"app_id", "5550011"}, {"name", "空"}, {"products", Json::array()}});
    jd["shops"].push_back(
        {{"shop_id", "5550002"},
         {"app_id", "5550022"},
         {"name", "短"},
         {"stated_total", 200},
         {"products", Json::array({{{"sku", 5550201}, {"title", "t"}, {"price", "1"}, {"commit", "1"}}})}});
    Json taobao = box->catalogue().platform("taobao");
    // The empty taobao shop has a single page with nothing on it. The short one states 3 pages but
    // has one.
    taobao["shops"].push_back({{"app_uid", "2209990001"},
                               {"host", "shopempty"},
                               {"name", "空"},
                               {"item_layout", "form"},
                               {"counter", "ui-page-s-len"},
                               {"pages", Json::array({Json::array()})}});
    taobao["shops"].push_back(
        {{"app_uid", "2209990002"},
         {"host", "shopshort"},
         {"name", "短"},
         {"item_layout", "form"},
         {"counter", "page-info"},
         {"stated_pages", 3},
         {"pages", Json::array({Json::array({{{"id", "7770001"}, {"title", "t"}, {"price", "1"}}})})}});
    Json a1688 = box->catalogue().platform("1688");
    // The 1688 shops follow the same pattern: an empty page, and a shop that states 3 pages and 60
    // items while serving one offer.
    a1688["shops"].push_back({{"shop_id", "shopempty"}, {"name", "空"}, {"pages", Json::array({Json::array()})}});
    a1688["shops"].push_back(
        {{"shop_id", "shopshort"},
         {"name", "短"},
         {"stated_pages", 3},
         {"stated_total", 60},
         {"pages", Json::array({Json::array({{{"id", 8880001}, {"subject", "s"}, {"consignPrice", "1"}}})})}});
    // pdd is written unchanged, so the folder holds a catalogue for all four platforms.
    test_support::writeFile(catalogue / "pdd.json", box->catalogue().platform("pdd").dump());
    test_support::writeFile(catalogue / "jd.json", jd.dump());
    test_support::writeFile(catalogue / "taobao.json", taobao.dump());
    test_support::writeFile(catalogue / "1688.json", a1688.dump());

    struct Case {
        const char* platform;
        const char* shop;
        int code;
        const char* outcome;
        desk::RunEnd end;
        std::size_t rows;
    };
    const Case cases[] = {
        {"jd", "5550001", 9, "empty", desk::RunEnd::Empty, 0},
        {"jd", "5550002", 10, "short", desk::RunEnd::Short, 1},
        {"taobao", "2209990001", 9, "empty", desk::RunEnd::Empty, 0},
        {"taobao", "2209990002", 10, "short", desk::RunEnd::Short, 1},
        {"1688", "shopempty", 9, "empty", desk::RunEnd::Empty, 0},
        {"1688", "shopshort", 10, "short", desk::RunEnd::Short, 1},
        // A shop that serves all it states is finished as before.
        {"jd", "1000000127", 0, "finished", desk::RunEnd::Finished, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.shop);
        // Each case has its own data directory, so its store holds only that case's run.
        const fs::path data = work / (std::string("outcome-") + c.platform + "-" + c.shop);
        fs::create_directories(data);
        const fs::path file = out(std::string("outcome-") + c.platform + "-" + c.shop + ".csv");
        const Result r =
            run({"--platform", c.platform, "--shop", c.shop, "--delay", "300", "--out", file.string(), "--data-dir",
                 data.string(), "--sandbox", "--sandbox-catalogue", catalogue.string(), "--timeout", "300"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find("summary: exit=" + std::to_string(c.code) + " outcome=" + c.outcome), std::string::npos)
            << r.out;
        // Only an empty run says so in the platform's log.
        EXPECT_EQ(r.out.find("采集结果为空：页面可能已改版或需要重新登录") != std::string::npos,
                  c.end == desk::RunEnd::Empty)
            << r.out;
        EXPECT_EQ(rowCount(file), c.rows);
        // The history keeps how it ended.
        desk::Store::Opened opened = desk::Store::open((data / desk::Store::file_name).string());
        ASSERT_TRUE(opened.store) << opened.detail;
        const auto runs = opened.store->runs();
        ASSERT_TRUE(runs) << runs.error();
        ASSERT_EQ(runs->size(), 1u);
        // The end kind stored with the run must match the case.
        EXPECT_EQ(runs->front().end, c.end);
    }
}

TEST_F(CliRun, AShopRunWhoseLastPageAnswersLateStillGathersThatPage)
{
    // 1688's shop run returns a run delay after it turns to the last page;
    // here that page's data comes well after, while the run is ending.
    const fs::path catalogue = work / "late-catalogue";
    fs::create_directories(catalogue);
    Json a1688 = box->catalogue().platform("1688");
    // The shop has two pages with three offers in all. The last_page_delay_ms entry in the
    // catalogue delays the last page's data by 3000 ms.
    a1688["shops"].push_back(
        {{"shop_id", "shopslow"},
         {"name", "慢"},
         {"last_page_delay_ms", 3000},
         {"pages", Json::array({Json::array({{{"id", 8890001}, {"subject", "a"}, {"consignPrice", "1"}},
                                             {{"id", 8890002}, {"subject", "b"}, {"consignPrice", "2"}}}),
                                Json::array({{{"id", 8890003}, {"subject", "c"}, {"consignPrice", "3"}}})})}});
    // The other three platforms are copied unchanged, so the catalogue folder is complete.
    for (const char* p : {"pdd", "jd", "taobao"})
        test_support::writeFile(catalogue / (std::string(p) + ".json"), box->catalogue().platform(p).dump());
    test_support::writeFile(catalogue / "1688.json", a1688.dump());

    const fs::path data = work / "late-data";
    fs::create_directories(data);
    const fs::path file = out("late-1688.csv");
    const Result r =
        run({"--platform", "1688", "--shop", "shopslow", "--delay", "300", "--out", file.string(), "--data-dir",
             data.string(), "--sandbox", "--sandbox-catalogue", catalogue.string(), "--timeout", "300"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(idsIn(file), ids({"8890001", "8890002", "8890003"})) << r.out;
    EXPECT_NE(r.out.find("summary: exit=0 outcome=finished"), std::string::npos) << r.out;
    // All three offers are counted and written, including the one on the late page.
    EXPECT_NE(r.out.find("rows=3 written=3"), std::string::npos) << r.out;
    // And the store keeps them with the run.
    desk::Store::Opened opened = desk::Store::open((data / desk::Store::file_name).string());
    ASSERT_TRUE(opened.store) << opened.detail;
    const auto runs = opened.store->runs();
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().end, desk::RunEnd::Finished);
}

TEST_F(CliRun, AStoreThatCannotKeepTheRunEndsWithCode8AfterTheOutputFile)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& db)> prepare;
        const char* reason;  // on stderr
    };
    // Each case spoils the store file in a different way and gives the reason the run must print
    // on stderr.
    const Case cases[] = {
        {"read-only",
         [](const fs::path& db) {
             // An empty store file with only read permissions makes a store that cannot be
             // written.
             test_support::writeFile(db, "");
             fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "is read-only"},
        {"corrupt", [](const fs::path& db) { test_support::writeFile(db, std::string(8192, '#')); }, "is corrupt"},
        {"newer",
         [](const fs::path& db) {
             sqlite3* h = nullptr;
             sqlite3_open(db.c_str(), &h);
             // A real SQLite file with user_version 99 makes the store look like it comes from a
             // newer version.
             sqlite3_exec(h, "CREATE TABLE t(x); PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(h);
         },
         "newer version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = work / (std::string("store-") + c.name);
        fs::create_directories(data);
        const fs::path db = data / desk::Store::file_name;
        c.prepare(db);
        // The file's bytes are taken before the run, to show afterwards that the run left the
        // store unchanged.
        const std::string before = test_support::readFile(db);
        const fs::path file = out(std::string("not-kept-") + c.name + ".csv");
        const Result r = run({"--platform", "pdd", "--shop", "640099", "--delay", "300", "--out", file.string(),
                              "--data-dir", data.string(), "--timeout", "300"});
        EXPECT_EQ(r.code, 8) << r.out << r.err;
        EXPECT_NE(r.err.find("not kept in the history"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("summary: exit=8 outcome=not-kept"), std::string::npos) << r.out;
        // The output file is still complete, with both of the shop's goods, before the run ends
        // with 8.
        EXPECT_EQ(rowCount(file), 2u);  // the whole shop
        EXPECT_EQ(test_support::readFile(db), before);
        // Gives the owner full rights on the file again after each case.
        fs::permissions(db, fs::perms::owner_all);
    }
}

TEST_F(CliRun, AppendOntoAFileOfAnotherEncodingEndsWithCode6AndLeavesIt)
{
    const fs::path file = out("append-gbk.csv");
    // The existing file is GBK, and the run is told to write UTF-8 with --utf8. The append is
    // refused with 6, and the file is left byte for byte as it was.
    const std::string before = support::toGbk("商品标题,商品ID,价格,销量,店铺ID\r\n旧的一件,https://x/1,1,2,3\r\n");
    test_support::writeFile(file, before);
    const Result r = run({"--platform", "pdd", "--shop", "640099", "--out", file.string(), "--append", "--utf8"}, 60);
    EXPECT_EQ(r.code, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("the file is GBK, this run writes UTF-8 with BOM"), std::string::npos) << r.err;
    EXPECT_EQ(test_support::readFile(file), before);
}

TEST_F(CliRun, OneUserOfTheDataDirectoryAtATime)
{
    {
        // The desk holds it: a run ends at once with code 7 and says who has it.
        desk::DataDirLock desk;
        // The test process holds the lock of the program's default data directory, work/desk,
        // under the name "desk". A run must end with 7 and name the holder with this process's id.
        ASSERT_EQ(desk.attempt(desk::data_lock_folders((work / "desk").string(), (work / "desk").string()), "desk")
                      .value_or(desk::DataDirLock::Attempt::Busy),
                  desk::DataDirLock::Attempt::Held);
        const Result r = run({"--platform", "pdd", "--shop", "640099", "--out", out("lock.csv").string()}, 60);
        EXPECT_EQ(r.code, 7) << r.out << r.err;
        EXPECT_NE(r.err.find("desk pid " + std::to_string(::getpid())), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("summary: exit=7 outcome=data-dir-busy"), std::string::npos) << r.out;
        // A run stopped by the lock does not create its output file.
        EXPECT_FALSE(fs::exists(out("lock.csv")));
    }
    // Two runs at once: the second finds the first and ends with code 7,
    // unless it waits; then it runs once the first has finished.
    test_support::ChildProcess first = start({"--platform", "pdd", "--shop", "640099", "--delay", "300", "--out",
                                              out("first.csv").string(), "--timeout", "300"});
    // Waits until the first run prints "open ". The second run started after that point is
    // expected to find the directory held and end with 7.
    ASSERT_TRUE(first.waitForOutput("open ", 120));
    const Result second = run({"--platform", "pdd", "--shop", "640099", "--out", out("second.csv").string()}, 60);
    EXPECT_EQ(second.code, 7) << second.err;
    // --wait-lock 300 makes this run wait for the lock. Its 600-second timeout leaves room for the
    // first run to finish before it.
    test_support::ChildProcess waiting = start({"--platform", "pdd", "--shop", "640099", "--delay", "300", "--out",
                                                out("waited.csv").string(), "--wait-lock", "300", "--timeout", "600"});
    EXPECT_EQ(first.wait(360).code, 0);
    const Result waited = waiting.wait(360);
    EXPECT_EQ(waited.code, 0) << waited.out << waited.err;
    EXPECT_NE(waited.out.find("waiting for the data directory"), std::string::npos) << waited.out;
    // Once the lock is free, the waiting run gathers the whole two-item shop.
    EXPECT_EQ(rowCount(out("waited.csv")), 2u);
}

TEST_F(CliRun, SigtermAndSigintEndTheRunLikeTheStopButtonKeepingTheRows)
{
    struct Case {
        int signal;
        int code;
    };
    // The expected codes are 128 plus the signal number: 143 for SIGTERM (15) and 130 for SIGINT
    // (2).
    for (const auto& c : {Case{SIGTERM, 143}, Case{SIGINT, 130}}) {
        SCOPED_TRACE(c.code);
        const fs::path file = out("signal-" + std::to_string(c.code) + ".csv");
        // Slow scrolling: the run is in the middle of the shop when the signal comes.
        test_support::ChildProcess p = start({"--platform", "pdd", "--shop", "641234567", "--delay", "4000", "--out",
                                              file.string(), "--timeout", "600"});
        ASSERT_TRUE(p.waitForOutput("page 1/", 240)) << p.out();
        p.signal(c.signal);
        const Result r = p.wait(120);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        const auto got = idsIn(file);
        // The row bounds require at least the first page's rows and fewer than 43, so the signal
        // is shown to have cut the run short.
        EXPECT_GE(got.size(), 20u);  // the first page of the shop
        EXPECT_LT(got.size(), 43u);
        // Every id read from the file has its own counted row, so the file ends with complete
        // lines.
        EXPECT_EQ(rowCount(file), got.size());
        EXPECT_NE(r.out.find("summary: exit=" + std::to_string(c.code)), std::string::npos) << r.out;
    }
}

TEST_F(CliRun, AppendAddsOnlyRowsWhoseLinkTheFileLacks)
{
    const fs::path file = out("append.csv");
    // A file from an earlier night: one of the shop's goods and one other row.
    const std::string link = "https://" + config::host(config::kind::pdd_goods) + "/goods.html?goods_id=";
    std::vector<std::string> shop;
    for (const auto& page : entry(box->catalogue().platform("pdd")["shops"], "mall_id", "640099")["pages"])
        for (const auto& g : page)
            shop.push_back(text(g, "goods_id"));
    // The test depends on the shop having exactly two goods: one already in the file and one to be
    // appended.
    ASSERT_EQ(shop.size(), 2u);
    // The earlier file, in GBK, holds one of the shop's goods and a quoted link to a foreign item
    // 999.
    const std::string before = support::toGbk("商品标题,商品ID,价格,销量,店铺ID\r\n旧的一件," + link + shop[0] +
                                              ",1,2,640099\r\n别家的,\"" + link + "999\",3,4,1\r\n");
    test_support::writeFile(file, before);
    const Result r = run({"--platform", "pdd", "--shop", "640099", "--delay", "300", "--out", file.string(), "--append",
                          "--timeout", "300"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string after = test_support::readFile(file);
    // The original bytes must remain as the file's prefix, so appending only adds to the end.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(idsIn(file), ids({shop[0], "999", shop[1]}));
    // Only the good missing from the file is written.
    EXPECT_NE(r.out.find("written=1"), std::string::npos) << r.out;
}

}  // namespace

// A run under a named account uses that account's profile and saved login
// and is recorded with it; an account the platform does not have is a bad
// argument that names the accounts there are.
TEST_F(CliRun, RunAccountUsesThatAccountsProfileAndIsRecordedWithIt)
{
    // A data directory of its own, whose book gets a second pdd account. Its folder name is kept
    // to find its files and its run record.
    const fs::path data = work / "accounts-data";
    fs::create_directories(data);
    std::string folder;
    {
        auto book = desk::AccountBook::load(data.string());
        ASSERT_TRUE(book);
        auto added = book->add("pdd", "二号");
        ASSERT_TRUE(added) << added.error();
        folder = added->folder;
        ASSERT_TRUE(book->save());
    }
    const fs::path runDir = work / "desk";
    // The default account's saved login in the program's own folder is read before the runs, to
    // show later that it was not touched.
    const std::string defaultLogin = test_support::readFile(runDir / "4183" / "cookie.txt");

    // An account the platform does not have is refused with 2 before any output file is made, and
    // the error lists the accounts in the book.
    const Result unknown = run({"--platform", "pdd", "--shop", "640099", "--out", out("acct-x.csv").string(),
                                "--data-dir", data.string(), "--account", "三号"},
                               60);
    EXPECT_EQ(unknown.code, 2) << unknown.out << unknown.err;
    EXPECT_NE(unknown.err.find("the accounts are: 默认, 二号"), std::string::npos) << unknown.err;
    EXPECT_FALSE(fs::exists(out("acct-x.csv")));

    const fs::path file = out("acct-2.csv");
    const Result r = run({"--platform", "pdd", "--shop", "640099", "--delay", "300", "--out", file.string(),
                          "--data-dir", data.string(), "--account", "二号", "--timeout", "300"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(rowCount(file), 2u);
    // The account's own profile and its saved login (saved beside the run),
    // while the default account's saved login is as it was.
    EXPECT_TRUE(fs::is_directory(runDir / "4183" / folder / "profile"));
    EXPECT_TRUE(fs::exists(runDir / "4183" / folder / "cookie.txt"));
    EXPECT_EQ(test_support::readFile(runDir / "4183" / "cookie.txt"), defaultLogin);

    auto opened = desk::Store::open((data / desk::Store::file_name).string());
    ASSERT_TRUE(opened.store) << opened.detail;
    const auto runs = opened.store->runs().value();
    ASSERT_EQ(runs.size(), 1u);
    // The run record stores the account's folder, not its display name.
    EXPECT_EQ(runs[0].account, folder);
}

// The summary names the run's account, as `Quillan watch run-due` reads it
// back: the one given, the platform's current one when none is, a name
// with spaces whole. Runs that end before they start name it too.
TEST_F(CliRun, TheSummaryNamesTheAccount)
{
    const fs::path data = work / "summary-accounts";
    fs::create_directories(data);
    {
        auto book = desk::AccountBook::load(data.string());
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->add("jd", "店 二 号"));
        ASSERT_TRUE(book->add("jd", "小号"));
        // "小号" is made current, so a run without --account must name it.
        ASSERT_TRUE(book->setCurrent("jd", "小号"));
        ASSERT_TRUE(book->save());
    }
    // Takes the last "summary: " line of the output, up to its newline or the end of the text, and
    // parses it. When there is no summary line, the result is empty.
    auto summaryOf = [](const std::string& out) -> std::optional<desk::cli::RunSummary> {
        const auto at = out.rfind("summary: ");
        if (at == std::string::npos)
            return std::nullopt;
        const auto end = out.find('\n', at);
        return desk::cli::parse_run_summary(out.substr(at, end == std::string::npos ? end : end - at));
    };

    const fs::path file = out("summary-account.csv");
    const Result r = run({"--platform", "jd", "--shop", "1000000127", "--delay", "300", "--out", file.string(),
                          "--data-dir", data.string(), "--account", "店 二 号", "--timeout", "300"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The run id is 1 because this is the first run in a new store. A name with spaces is quoted
    // whole.
    EXPECT_NE(r.out.find(" run-id=1 account=\"店 二 号\" file=" + file.string() + " seconds="), std::string::npos)
        << r.out;
    auto summary = summaryOf(r.out);
    ASSERT_TRUE(summary) << r.out;
    EXPECT_EQ(summary->account, "店 二 号");
    EXPECT_EQ(summary->runId, 1);

    // Ended before the browser: an output file that cannot be made.
    const std::string nowhere = (work / "no-such-folder" / "x.csv").string();
    struct Case {
        std::vector<std::string> account;
        std::string name;
    };
    // The first case gives no --account and must name the current account. The second gives the
    // spaced name, which must come back whole.
    for (const Case& c : {Case{{}, "小号"}, Case{{"--account", "店 二 号"}, "店 二 号"}}) {
        std::vector<std::string> args{"--platform", "jd",    "--shop",     "1000000127",
                                      "--out",      nowhere, "--data-dir", data.string()};
        args.insert(args.end(), c.account.begin(), c.account.end());
        const Result early = run(args, 60);
        EXPECT_EQ(early.code, 6) << early.out << early.err;
        // A run that ended before it started has run-id 0, zero pages and rows, and 0 seconds, yet
        // still names the account.
        EXPECT_NE(early.out.find("summary: exit=6 outcome=output-failed platform=jd run=shop pages=0 rows=0 written=0 "
                                 "run-id=0 account=\"" +
                                 c.name + "\" file=" + nowhere + " seconds=0"),
                  std::string::npos)
            << early.out;
        summary = summaryOf(early.out);
        ASSERT_TRUE(summary) << early.out;
        EXPECT_EQ(summary->account, c.name);
    }
}
