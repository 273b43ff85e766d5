// The closing line of `Quillan run` as `Quillan watch run-due` reads it:
// only a whole line of the form gives a run id; anything else gives none.
// The account's name reads back whole, spaces and all.
#include "desk/cli/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using desk::cli::parse_run_summary;

namespace {

TEST(RunSummary, AWholeLineGivesTheExitOutcomeAndRunId)
{
    const auto s = parse_run_summary("summary: exit=10 outcome=short platform=1688 run=shop pages=3 rows=40 written=40 "
                                     "run-id=17 file=/data/watches/watch 2.csv seconds=31 (the platform states more)");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->exit, 10);
    EXPECT_EQ(s->outcome, "short");
    EXPECT_EQ(s->runId, 17);

    const auto early = parse_run_summary(
        "summary: exit=143 outcome=terminated platform=pdd run=keyword pages=0 rows=0 written=0 run-id=0 file=w.csv "
        "seconds=0");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->exit, 143);
    EXPECT_EQ(early->outcome, "terminated");
    EXPECT_EQ(early->runId, 0);
}

// The account in double quotes, which no name can hold: a name with
// spaces, Chinese, an equals sign or none at all reads back whole, and the
// fields after it stay where they were.
TEST(RunSummary, TheAccountReadsBackWholeWhateverTheName)
{
    for (const std::string name : {"默认", "colleague 2", "店 二 号", "a=b file=x", ""}) {
        SCOPED_TRACE(name);
        const std::string line = "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 "
                                 "run-id=5 " +
                                 desk::cli::summary_account_field(name) + " file=/data/w 2.csv seconds=4";
        const auto s = parse_run_summary(line);
        ASSERT_TRUE(s) << line;
        EXPECT_EQ(s->account, name);
        EXPECT_EQ(s->runId, 5);
        EXPECT_EQ(s->exit, 0);
    }
    EXPECT_EQ(desk::cli::summary_account_field("店 二"), "account=\"店 二\"");
    const std::vector<std::string> bad{
        // Unquoted, unclosed, closed without the space, a name no account can have, out of place.
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 account=x file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 account=\"x file=w",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 account=\"x\"file=w",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 account=\" x\" "
        "file=w",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 account=\"a/b\" "
        "file=w",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 account=\"x\" run-id=5 "
        "file=w",
    };
    for (const auto& line : bad)
        EXPECT_FALSE(parse_run_summary(line)) << line;
}

TEST(RunSummary, AnythingButAWholeLineGivesNothing)
{
    const std::string good =
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 file=w.csv seconds=4";
    ASSERT_TRUE(parse_run_summary(good));
    const std::vector<std::string> bad{
        "",
        "summary:",
        "a log line: summary: exit=0 outcome=finished",
        // The line of a release that gave no run id.
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 file=w.csv seconds=4",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id= file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=-5 file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5x file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=99999999999999999999 "
        "file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 run-id=5 written=3 file=w.csv",
        "summary: exit=0 outcome=Finished! platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 file=w.csv",
        "summary: exit=x outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=12 pages=1 rows=3 written=3 run-id=5 file=w.csv",
        "summary:  exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-id=5 file=w.csv",
        "summary: exit=0 outcome=finished platform=pdd run=shop pages=1 rows=3 written=3 run-ids=5 file=w.csv",
    };
    for (const auto& line : bad)
        EXPECT_FALSE(parse_run_summary(line)) << line;
}

}  // namespace
