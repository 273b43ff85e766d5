// The arguments of `Quillan run`: every refused form names what is wrong,
// the accepted forms fill the options, and the help lists them with examples.
#include "desk/cli/run_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/command_line.h"

using desk::Platform;
using desk::cli::parse_run_arguments;
using desk::cli::ParsedArguments;

namespace {

// Every case goes through test_support::commandLine with "run" as the subcommand, so the lists
// below hold only the run's own arguments.
ParsedArguments parse(const std::vector<std::string>& args)
{
    return parse_run_arguments(test_support::commandLine("run", args));
}

struct BadCase {
    std::vector<std::string> args;
    // mentions is matched as a substring, so it names only the words that identify the problem,
    // not the whole message.
    std::string mentions;  // part of the error text
};

TEST(RunOptions, RefusesBadArgumentsWithAMessageNamingTheFault)
{
    // shop is a valid pdd shop run; with() adds arguments after it, so each case built from it is
    // refused for the added argument alone.
    const std::vector<std::string> shop{"--platform", "pdd", "--shop", "600102267", "--out", "a.csv"};
    auto with = [&](std::vector<std::string> extra) {
        auto all = shop;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // Whitespace counts as empty for --shop, --delay has an upper bound, --sort needs both JD and
    // a shop run, --utf8 and --append need a .csv file, a repeated option is refused rather than
    // overriding the first, and --budget takes a bare number, not the key=value text of the
    // settings.
    const std::vector<BadCase> cases{
        {{"--shop", "1", "--out", "a.csv"}, "--platform is required"},
        {{"--platform", "amazon", "--shop", "1", "--out", "a.csv"}, "--platform must be"},
        {{"--platform", "pdd", "--out", "a.csv"}, "--shop or --keyword is required"},
        {{"--platform", "pdd", "--shop", "1", "--keyword", "x", "--out", "a.csv"}, "not both"},
        {{"--platform", "pdd", "--shop", " ", "--out", "a.csv"}, "--shop is empty"},
        {{"--platform", "pdd", "--keyword", "", "--out", "a.csv"}, "--keyword is empty"},
        {{"--platform", "pdd", "--shop", "1"}, "--out is required"},
        {{"--platform", "pdd", "--shop", "1", "--out", "a.txt"}, ".csv or .xlsx"},
        {{"--platform", "pdd", "--shop", "1", "--out", "a.xlsx", "--utf8"}, "--utf8 applies to .csv"},
        {{"--platform", "pdd", "--shop", "1", "--out", "a.xlsx", "--append"}, "--append applies to .csv"},
        {with({"--pages", "3"}), "keyword runs only"},
        {{"--platform", "pdd", "--keyword", "x", "--out", "a.csv", "--pages", "0"}, "--pages must be"},
        {{"--platform", "pdd", "--keyword", "x", "--out", "a.csv", "--pages", "-2"}, "--pages must be"},
        {{"--platform", "pdd", "--keyword", "x", "--out", "a.csv", "--pages", "2x"}, "--pages must be"},
        {with({"--delay", "fast"}), "--delay must be"},
        {with({"--delay", "-1"}), "--delay must be"},
        {with({"--delay", "99999999"}), "--delay must be"},
        {with({"--sort", "sales"}), "JD shop runs only"},
        {{"--platform", "jd", "--keyword", "x", "--out", "a.csv", "--sort", "sales"}, "JD shop runs only"},
        {{"--platform", "jd", "--shop", "1", "--out", "a.csv", "--sort", "cheapest"}, "--sort must be"},
        {{"--platform", "jd", "--shop", "1", "--out", "a.csv", "--sort", "3"}, "--sort must be"},
        {with({"--on-verification", "ignore"}), "stop or wait"},
        {with({"--timeout", "0"}), "--timeout must be"},
        {with({"--timeout", "1.5"}), "--timeout must be"},
        {with({"--wait-lock", "soon"}), "--wait-lock must be"},
        {with({"--data-dir", ""}), "--data-dir is empty"},
        {with({"--sandbox-catalogue", ""}), "--sandbox-catalogue is empty"},
        {with({"--colour"}), "colour"},
        {with({"extra"}), "unexpected argument"},
        {with({"--platform", "jd"}), "more than once"},
        {with({"--append", "--append"}), "more than once"},
        {with({"--delay"}), "delay"},
        {with({"--jitter", "-0.1"}), "--jitter: jitter must be between 0 and 0.9"},
        {with({"--jitter", "1.5"}), "--jitter: jitter must be between 0 and 0.9"},
        {with({"--jitter", "some"}), "--jitter: cannot read"},
        {with({"--backoff", "0.5"}), "--backoff: the back-off factor must be between 1 and 10"},
        {with({"--backoff", "1000"}), "--backoff: the back-off factor must be between 1 and 10"},
        {with({"--backoff-cap", "500"}), "--backoff-cap: the back-off cap must be between 1 and 100"},
        {with({"--backoff-reset", "-3"}), "--backoff-reset: the pacing setting"},
        {with({"--backoff-reset", "2.5"}), "--backoff-reset: the pacing setting"},
        {with({"--budget", "0"}), "--budget: a daily page budget of 0"},
        {with({"--budget", "-10"}), "--budget: the pacing setting"},
        {with({"--budget", "300 jitter=0.5"}), "--budget: cannot read"},
        {with({"--budget", "10", "--budget", "20"}), "more than once"},
    };
    // The arguments are joined with spaces only for the trace, so a failing case shows the command
    // line it came from.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const auto parsed = parse(c.args);
        // Kind must be Error, not Help or Run, and the error text must contain the expected words,
        // which the failure message prints in full.
        EXPECT_EQ(parsed.kind, ParsedArguments::Kind::Error);
        EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << parsed.error;
    }
}

TEST(RunOptions, FillsTheOptionsOfAShopRunAndOfAKeywordRun)
{
    // The platform is given in capitals and the file ends in .CSV, so both are matched without
    // regard to case; a delay of 0 is accepted, which makes 0 the lowest delay.
    auto shop = parse({"--platform", "JD",        "--shop", "1000086749",  "--sort",   "销量",
                       "--delay",    "0",         "--out",  "/tmp/x.CSV",  "--append", "--on-verification",
                       "wait",       "--timeout", "600",    "--wait-lock", "30",       "--data-dir",
                       "/srv/q",     "--sandbox"});
    // ASSERT stops the test here, so the options of a failed parse are never read, and the error
    // shows why it failed.
    ASSERT_EQ(shop.kind, ParsedArguments::Kind::Run) << shop.error;
    const auto& o = shop.options;
    EXPECT_EQ(o.platform, Platform::Jd);
    EXPECT_TRUE(o.shopRun);
    EXPECT_EQ(o.target, "1000086749");
    EXPECT_EQ(o.sortIndex, 1);  // "店铺筛选-销量", which carries 5
    EXPECT_EQ(o.delayMs, 0);
    // The path keeps its capital extension; only the format check ignores case.
    EXPECT_EQ(o.out, "/tmp/x.CSV");
    EXPECT_TRUE(o.append);
    EXPECT_EQ(o.onVerification, desk::cli::VerificationPolicy::Wait);
    EXPECT_EQ(o.timeoutS, 600);
    EXPECT_EQ(o.waitLockS, 30);
    EXPECT_EQ(o.dataDir, "/srv/q");
    EXPECT_TRUE(o.sandbox);

    // The --name=value form works as well, and a keyword containing a space stays one target.
    auto keyword = parse({"--platform=1688", "--keyword=保温杯 大容量", "--pages=3", "--out=cups.csv"});
    ASSERT_EQ(keyword.kind, ParsedArguments::Kind::Run) << keyword.error;
    EXPECT_EQ(keyword.options.platform, Platform::A1688);
    EXPECT_FALSE(keyword.options.shopRun);
    EXPECT_EQ(keyword.options.target, "保温杯 大容量");
    EXPECT_EQ(keyword.options.pages, 3);
    // Left unset, the delay and timeout read as false, the lock wait is 0 and verification stops
    // the run.
    EXPECT_FALSE(keyword.options.delayMs);
    EXPECT_FALSE(keyword.options.timeoutS);
    EXPECT_EQ(keyword.options.waitLockS, 0);
    EXPECT_EQ(keyword.options.onVerification, desk::cli::VerificationPolicy::Stop);
    EXPECT_FALSE(keyword.options.sandbox);
    EXPECT_EQ(keyword.options.pacing, "") << "unpaced unless asked";

    // Pacing options, in the form of the data directory's settings.
    auto paced = parse({"--platform", "pdd", "--keyword", "x", "--out", "a.csv", "--jitter", "0.2", "--backoff", "2",
                        "--backoff-reset", "20", "--budget", "300"});
    ASSERT_EQ(paced.kind, ParsedArguments::Kind::Run) << paced.error;
    // The pacing flags are gathered into one string of key=value pairs separated by single spaces,
    // each value kept as typed.
    EXPECT_EQ(paced.options.pacing, "jitter=0.2 backoff=2 backoff-reset=20 budget=300");

    // A catalogue of its own brings the sandbox with it.
    auto own = parse({"--platform", "pdd", "--keyword", "x", "--out", "a.csv", "--sandbox-catalogue", "/srv/cat"});
    ASSERT_EQ(own.kind, ParsedArguments::Kind::Run) << own.error;
    // --sandbox is not given, yet a catalogue of its own turns it on.
    EXPECT_TRUE(own.options.sandbox);
    EXPECT_EQ(own.options.sandboxCatalogue, "/srv/cat");
}

TEST(RunOptions, TakesTheFiveJdSortChoicesByNameOrByTheirNumber)
{
    // index in the sort box: 综合 0, 销量 5, 价格 4, 评论数 2, 新品 1
    const std::vector<std::vector<std::string>> names{{"overall", "综合", "店铺筛选-综合", "0"},
                                                      {"sales", "销量", "店铺筛选-销量", "5"},
                                                      {"price", "价格", "店铺筛选-价格", "4"},
                                                      {"reviews", "评论数", "店铺筛选-评论数", "2"},
                                                      {"new", "新品", "店铺筛选-新品", "1"}};
    // The position of a row in names is the expected sortIndex, not the number in the sort box:
    // "5" for sales gives sortIndex 1.
    for (int index = 0; index < 5; ++index)
        for (const auto& name : names[index]) {
            SCOPED_TRACE(name);
            const auto parsed = parse({"--platform", "jd", "--shop", "1", "--out", "a.csv", "--sort", name});
            ASSERT_EQ(parsed.kind, ParsedArguments::Kind::Run) << parsed.error;
            EXPECT_EQ(parsed.options.sortIndex, index);
        }
}

TEST(RunOptions, HelpListsEveryOptionWithExamples)
{
    // --help and -h give Help even with none of the required options present.
    EXPECT_EQ(parse({"--help"}).kind, ParsedArguments::Kind::Help);
    EXPECT_EQ(parse({"-h"}).kind, ParsedArguments::Kind::Help);
    const std::string help = desk::cli::run_usage_text();
    // Each option and heading is looked for as a substring of the usage text, and so is each exit
    // code with the first word of its explanation.
    for (const char* option :
         {"--platform", "--shop", "--keyword", "--pages", "--delay", "--sort", "--out", "--append", "--on-verification",
          "--timeout", "--wait-lock", "--data-dir", "--sandbox-catalogue", "--sandbox", "Examples:", "Exit codes:"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Every exit code a scheduler may see is explained.
    for (const char* code :
         {"0 finished", "1 other", "2 bad", "3 verification", "4 platform", "5 time", "6 output", "7 data",
          "8 finished", "not kept in the history", "9 empty", "10 short", "130 SIGINT", "143 SIGTERM"})
        EXPECT_NE(help.find(code), std::string::npos) << code;
}

}  // namespace
