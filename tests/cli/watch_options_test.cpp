// The arguments of `Quillan watch`: each refused form names what is wrong
// (the command then ends with code 2), and an accepted `add` holds the
// target, the schedule, the rules and the channels as the store keeps them.
#include "desk/cli/watch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/command_line.h"

using desk::Platform;
using desk::cli::parse_watch_arguments;
using desk::cli::WatchCommand;

namespace {

// Turns the test's words into the list the program's parser receives, "Quillan", "watch" and then
// the words, so each case goes through the same entry point as a real command line.
WatchCommand parse(const std::vector<std::string>& args)
{
    return parse_watch_arguments(test_support::commandLine("watch", args));
}

// A complete, valid shop watch. The refusal cases append one extra flag to it, so that flag alone
// is what the parser objects to; "--every 2h", for example, fails only as a second interval.
const std::vector<std::string> shopWatch{"add", "--platform", "pdd", "--shop", "640099", "--every", "6h"};

// Takes args by value and appends to that copy, so the shared shopWatch is never altered between
// cases.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& extra)
{
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Every case must come back as Kind::Error with a message containing the given fragment. The match
// is by substring, so the wording around the fragment may change without breaking the test.
TEST(WatchOptions, RefusesBadInputWithAMessageNamingTheFault)
{
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    // Some cases test a value that is read but out of range, such as "0m" against 1m to 366d and
    // "10081" against the week's 10080 minutes. Others test an option in the wrong command:
    // --repeat-window is refused by list and --team-db by add. The "--repeat-window=" form yields
    // an empty value that the message quotes as "".
    const std::vector<Case> cases{
        {{}, "give a command"},
        {{"start"}, "unknown watch command \"start\""},
        {{"list", "--all"}, "unknown option --all"},
        {{"list", "extra"}, "unexpected argument \"extra\""},
        {{"remove"}, "give the id"},
        {{"remove", "x3"}, "must be a whole number"},
        {{"remove", "0"}, "must be a whole number"},
        {{"run-due", "--all=yes"}, "--all takes no value"},
        {{"add", "--platform", "pdd", "--shop", "1"}, "--every 6h or --daily 09:30"},
        {{"add", "--platform", "amazon", "--shop", "1", "--every", "6h"}, "--platform must be"},
        {{"add", "--platform", "pdd", "--every", "6h"}, "--shop or --keyword is required"},
        {with(shopWatch, {"--pages", "3"}), "--pages applies to keyword runs only"},
        {with(shopWatch, {"--daily", "09:30"}), "either --every or --daily"},
        {with(shopWatch, {"--every", "2h"}), "--every is given more than once"},
        {{"add", "--platform", "pdd", "--shop", "1", "--every", "6x"}, "cannot read the interval \"6x\""},
        {{"add", "--platform", "pdd", "--shop", "1", "--every", "0m"}, "between 1m and 366d"},
        {{"add", "--platform", "pdd", "--shop", "1", "--daily", "25:00"}, "cannot read the time \"25:00\""},
        {with(shopWatch, {"--quiet", "23:00"}), "cannot read the quiet hours"},
        {with(shopWatch, {"--quiet", "07:00-07:00"}), "begin and end at the same time"},
        {with(shopWatch, {"--alert", "cheaper"}), "unknown alert rule \"cheaper\""},
        {with(shopWatch, {"--alert", "price-drop=much"}), "cannot read the rule"},
        {with(shopWatch, {"--alert", "new=3"}), "takes no value"},
        {with(shopWatch, {"--notify", "webhook:ftp://example.com/x"}), "needs an http:// or https:// address"},
        {with(shopWatch, {"--notify", "pager:https://example.com/x"}), "unknown channel"},
        {with(shopWatch, {"--notify"}), "--notify needs a value"},
        {with(shopWatch, {"--data-dir", ""}), "--data-dir is empty"},
        {with(shopWatch, {"--repeat-window", "soon"}), "cannot read the repeat window \"soon\""},
        {with(shopWatch, {"--repeat-window", "-5"}), "cannot read the repeat window \"-5\""},
        {with(shopWatch, {"--repeat-window", "1.5"}), "whole minutes from 0"},
        {with(shopWatch, {"--repeat-window", "10081"}), "to 10080 (a week)"},
        {with(shopWatch, {"--repeat-window="}), "cannot read the repeat window \"\""},
        {{"list", "--repeat-window", "5"}, "unknown option --repeat-window"},
        {{"run-due", "--team-db", "mysql://u@h/db"}, "--team-db: "},
        {{"run-due", "--team-db"}, "--team-db needs a value"},
        {{"add", "--platform", "pdd", "--shop", "1", "--every", "6h", "--team-db", "postgresql://u@h/db"},
         "unknown option --team-db"},
    };
    for (const auto& c : cases) {
        // Joins the arguments with spaces so that a failing case prints the input it came from.
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        const WatchCommand got = parse(c.args);
        EXPECT_EQ(got.kind, WatchCommand::Kind::Error) << line;
        EXPECT_NE(got.error.find(c.mentions), std::string::npos) << line << "-> " << got.error;
    }
}

// Each later case parses separately, so one failed ASSERT skips the rest of this test.
TEST(WatchOptions, AddHoldsTheTargetScheduleRulesAndChannels)
{
    // This mixes the "--delay=800" form with separate values, repeats "gone", and passes
    // --sandbox-catalogue without --sandbox.
    const WatchCommand c = parse({"add",
                                  "--platform",
                                  "jd",
                                  "--keyword",
                                  "茶杯",
                                  "--pages",
                                  "3",
                                  "--delay=800",
                                  "--daily",
                                  "09:30",
                                  "--quiet",
                                  "23:00-07:00",
                                  "--alert",
                                  "price-drop=10%",
                                  "--alert",
                                  "gone",
                                  "--alert",
                                  "gone",
                                  "--notify",
                                  "webhook:http://127.0.0.1:9/hook?token=abc",
                                  "--notify",
                                  "dingtalk:https://oapi.example.com/r#SEC",
                                  "--data-dir",
                                  "/tmp/d",
                                  "--sandbox-catalogue",
                                  "/tmp/c"});
    ASSERT_EQ(c.kind, WatchCommand::Kind::Add) << c.error;
    EXPECT_EQ(c.target.platform, Platform::Jd);
    // A --keyword target leaves shopRun false, and the keyword itself is held in target.target.
    EXPECT_FALSE(c.target.shopRun);
    EXPECT_EQ(c.target.target, "茶杯");
    EXPECT_EQ(c.target.pages, 3);
    EXPECT_EQ(c.target.delayMs, 800);
    EXPECT_EQ(c.schedule.kind, desk::watch::Schedule::Kind::Daily);
    // Daily times and quiet hours are held as minutes since midnight: 09:30 is 9*60+30 = 570, and
    // 23:00 is 1380.
    EXPECT_EQ(c.schedule.dailyAt, 9 * 60 + 30);
    ASSERT_TRUE(c.schedule.quiet.has_value());
    EXPECT_EQ(c.schedule.quiet->from, 23 * 60);
    // The second "gone" is dropped while the first-seen order is kept.
    EXPECT_EQ(c.rules, (std::vector<std::string>{"price-drop=10%", "gone"}));  // the same rule once
    // Channels are held exactly as given, with the webhook's query token and the fragment after
    // '#' intact.
    EXPECT_EQ(c.channels, (std::vector<std::string>{"webhook:http://127.0.0.1:9/hook?token=abc",
                                                    "dingtalk:https://oapi.example.com/r#SEC"}));
    EXPECT_EQ(c.dataDir, "/tmp/d");
    EXPECT_TRUE(c.sandbox);  // a catalogue is the sandbox's
    EXPECT_EQ(c.sandboxCatalogue, "/tmp/c");
    // With no --repeat-window, the parser fills in 60 minutes.
    EXPECT_EQ(c.repeatMinutes, 60);  // an hour unless set

    struct Window {
        const char* given;
        long long minutes;
    };
    // Both ends of the accepted range, 0 and 10080, parse, matching the refusal of 10081 and of
    // fractions above.
    for (const Window& w : {Window{"90", 90}, Window{"0", 0}, Window{"10080", 10080}}) {
        const WatchCommand set = parse(with(shopWatch, {"--repeat-window", w.given}));
        ASSERT_EQ(set.kind, WatchCommand::Kind::Add) << w.given << ": " << set.error;
        EXPECT_EQ(set.repeatMinutes, w.minutes) << w.given;
    }

    // The --sandbox flag alone sets sandbox for run-due; teamDb stays empty when --team-db is
    // absent.
    const WatchCommand due = parse({"run-due", "--all", "--sandbox"});
    ASSERT_EQ(due.kind, WatchCommand::Kind::RunDue) << due.error;
    EXPECT_TRUE(due.all);
    EXPECT_TRUE(due.sandbox);
    EXPECT_TRUE(due.teamDb.empty());
    // A postgresql address is taken in the "=" form, whereas the mysql one above is refused with a
    // "--team-db: " message.
    const WatchCommand team = parse({"run-due", "--team-db=postgresql://desk@127.0.0.1:5432/team"});
    ASSERT_EQ(team.kind, WatchCommand::Kind::RunDue) << team.error;
    EXPECT_EQ(team.teamDb, "postgresql://desk@127.0.0.1:5432/team");
    const WatchCommand remove = parse({"remove", "12"});
    ASSERT_EQ(remove.kind, WatchCommand::Kind::Remove) << remove.error;
    // The id is read from a decimal argument; "0" and "x3" are refused above.
    EXPECT_EQ(remove.id, 12);
    // "--help" after a command gives Kind::Help rather than an error, even though add's required
    // options are missing.
    EXPECT_EQ(parse({"add", "--help"}).kind, WatchCommand::Kind::Help);
}

}  // namespace
