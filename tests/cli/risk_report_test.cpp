// `Quillan report risk`: its arguments, its line per platform, and the
// program printing the meter of a store it did not write.
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <filesystem>

#include "desk/cli/cli_report.h"
#include "desk/core/http_date.h"
#include "desk/core/platform_info.h"
#include "desk/store/store.h"

namespace {

namespace fs = std::filesystem;
using desk::Platform;
using desk::RunKind;
using desk::Store;
using desk::cli::parse_risk_report_arguments;

// All times in this file are milliseconds since the epoch, so a day is 86400000.
constexpr long long kDay = 24LL * 3600 * 1000;
// 2026-12-13T09:31:00+08:00
constexpr long long kNineThirtyOne = 1797125460000LL;

// Builds the argument list the program would receive: its name, "report", "risk", then the given
// words decoded as UTF-8.
QStringList words(std::initializer_list<const char*> list)
{
    QStringList out{"Quillan", "report", "risk"};
    for (const char* w : list)
        out << QString::fromUtf8(w);
    return out;
}

TEST(RiskReportArguments, GoodAndBad)
{
    // With no options there is no platform filter and the span defaults to 30 days.
    const auto all = parse_risk_report_arguments(words({}));
    ASSERT_TRUE(all) << all.error();
    EXPECT_FALSE(all->platform);
    EXPECT_EQ(all->days, 30);

    // "JD" in capitals still parses to Platform::Jd, and the program test below passes "jd".
    const auto jd = parse_risk_report_arguments(words({"--platform", "JD", "--days", "7", "--data-dir", "/d"}));
    ASSERT_TRUE(jd) << jd.error();
    EXPECT_EQ(jd->platform, Platform::Jd);
    EXPECT_EQ(jd->days, 7);
    EXPECT_EQ(jd->dataDir, "/d");

    // Each bad list must fail with an error containing its fragment: an unknown platform, a
    // missing value, a zero, negative or suffixed day count, a repeated option, an empty directory
    // and an unknown flag.
    const struct {
        std::initializer_list<const char*> args;
        const char* error;
    } bad[] = {
        {{"--platform", "amazon"}, "no platform is named"},
        {{"--platform"}, "needs a value"},
        {{"--days", "0"}, "--days must be"},
        {{"--days", "-3"}, "--days must be"},
        {{"--days", "7d"}, "--days must be"},
        {{"--days", "1", "--days", "2"}, "more than once"},
        {{"--data-dir", ""}, "--data-dir is empty"},
        {{"--verbose"}, "unexpected argument"},
    };
    for (const auto& c : bad) {
        const auto parsed = parse_risk_report_arguments(words(c.args));
        ASSERT_FALSE(parsed) << *c.args.begin();
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
    // A report name other than risk is not accepted by this parser.
    EXPECT_FALSE(parse_risk_report_arguments({"Quillan", "report", "sales"}));
}

TEST(RiskReportLine, FiguresAndWhatThereIsNoneOf)
{
    desk::RiskMeter m;
    m.runs = 14;
    m.pages = 420;
    m.verifications = 3;
    m.pagesPerVerification = 140;
    m.medianPagesBeforeFirst = 150;
    m.lastAt = kNineThirtyOne;
    m.pagesSinceLast = 37;
    // risk_line prints the figures as key=value pairs in a fixed order, with the time of the last
    // verification in China time.
    EXPECT_EQ(desk::cli::risk_line(Platform::Jd, m),
              "platform=jd runs=14 pages=420 verifications=3 pages_per_verification=140 "
              "median_pages_before_first=150 last=2026-12-13T09:31:00+08:00 pages_since_last=37");
    // 320 / 3 = 106.666… prints as 106.7, while 140 prints with no decimals. An unset median and
    // lastAt of 0 both print as "-".
    m.pagesPerVerification = 320 / 3.0;
    m.medianPagesBeforeFirst.reset();
    m.lastAt = 0;
    EXPECT_EQ(desk::cli::risk_line(Platform::A1688, m),
              "platform=1688 runs=14 pages=420 verifications=3 pages_per_verification=106.7 "
              "median_pages_before_first=- last=- pages_since_last=37");
    // Met before the first page was turned: 0 is a figure, not "none".
    m.pages = 0;
    m.pagesPerVerification = 0;
    m.medianPagesBeforeFirst = 0;
    EXPECT_EQ(desk::cli::risk_line(Platform::Pdd, m),
              "platform=pdd runs=14 pages=0 verifications=3 pages_per_verification=0 "
              "median_pages_before_first=0 last=- pages_since_last=37");
}

class RiskReportStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent runs from sharing a directory, and every test starts
        // from an empty one.
        dir = fs::temp_directory_path() / ("tarnwick-risk-report-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Two JD runs two days ago: 40 pages with a verification after 30, then
    // 20 pages with none.
    void fill(long long now)
    {
        auto o = Store::open((dir / Store::file_name).string());
        ASSERT_TRUE(o.store) << o.detail;
        const long long at = now - 2 * kDay;
        // Platform 1 shows up as the jd line in the report. The first run reaches 30 pages, meets
        // a verification at 30, then goes on to 40.
        const long long first = o.store->beginRun(1, RunKind::Shop, "1000000888", at);
        ASSERT_TRUE(o.store->runProgress(first, 30, 30));
        ASSERT_TRUE(o.store->recordVerification(1, "", first, at + 60000, 30, 30));
        ASSERT_TRUE(o.store->runProgress(first, 40, 40));
        const long long second = o.store->beginRun(1, RunKind::Keyword, "", at + 3600000);
        // The totals are 60 pages and one verification, so pages_per_verification is 60/1 = 60 and
        // the median before the first is 30. Pages since the last verification are 10 from the
        // first run plus 20 from the second, which gives 30.
        ASSERT_TRUE(o.store->runProgress(second, 20, 20));
    }
    fs::path dir;
};

TEST_F(RiskReportStore, OneLinePerPlatformFromTheStore)
{
    const long long now = kNineThirtyOne + 2 * kDay;
    fill(now);
    desk::cli::RiskReportOptions all;
    const auto text = desk::cli::risk_report(all, dir.string(), now);
    ASSERT_TRUE(text) << text.error();
    // Lines come in the order pdd, jd, taobao, 1688. A platform with no runs and no verifications
    // shows "-" for the ratio and the median, but 0 for its counts.
    EXPECT_EQ(*text,
              "platform=pdd runs=0 pages=0 verifications=0 pages_per_verification=- median_pages_before_first=- "
              "last=- pages_since_last=0\n"
              "platform=jd runs=2 pages=60 verifications=1 pages_per_verification=60 median_pages_before_first=30 "
              "last=" +
                  desk::iso_china_time(now - 2 * kDay + 60000) +
                  " pages_since_last=30\n"
                  "platform=taobao runs=0 pages=0 verifications=0 pages_per_verification=- median_pages_before_first=- "
                  "last=- pages_since_last=0\n"
                  "platform=1688 runs=0 pages=0 verifications=0 pages_per_verification=- median_pages_before_first=- "
                  "last=- pages_since_last=0\n");

    // A day's span holds neither run, though the last verification stays.
    desk::cli::RiskReportOptions jdDay;
    // Both runs are two days old, so a one-day span counts none of them. pages_since_last stays 30
    // because it is measured from the last verification, whatever the span.
    jdDay.platform = Platform::Jd;
    jdDay.days = 1;
    const auto day = desk::cli::risk_report(jdDay, dir.string(), now);
    ASSERT_TRUE(day) << day.error();
    EXPECT_EQ(day->rfind("platform=jd runs=0 pages=0 verifications=0", 0), 0u) << *day;
    EXPECT_NE(day->find("pages_since_last=30"), std::string::npos) << *day;
}

TEST_F(RiskReportStore, NoStoreYetReadsAsNothingAndMakesNoFile)
{
    desk::cli::RiskReportOptions o;
    o.platform = Platform::Pdd;
    // With no store file the report still succeeds with empty figures, and reading it must not
    // create the file.
    const auto text = desk::cli::risk_report(o, dir.string(), kNineThirtyOne);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->rfind("platform=pdd runs=0", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / Store::file_name));
}

#ifdef TARNWICK_QUILLAN_PROGRAM
TEST_F(RiskReportStore, TheProgramPrintsTheMeter)
{
    // now comes from the system clock, so runs that fill dates two days back fall inside --days 7.
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    fill(now);
    QProcess quillan;
    quillan.setProcessChannelMode(QProcess::SeparateChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    // The offscreen Qt platform lets the program start without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    quillan.setProcessEnvironment(env);
    quillan.start(TARNWICK_QUILLAN_PROGRAM, {"report", "risk", "--platform", "jd", "--days", "7", "--data-dir",
                                             QString::fromStdString(dir.string())});
    ASSERT_TRUE(quillan.waitForFinished(60000));
    EXPECT_EQ(quillan.exitCode(), 0) << quillan.readAllStandardError().toStdString();
    const std::string out = quillan.readAllStandardOutput().toStdString();
    EXPECT_EQ(out.rfind("platform=jd runs=2 pages=60 verifications=1 pages_per_verification=60 "
                        "median_pages_before_first=30 last=",
                        0),
              0u)
        << out;

    // The same QProcess is reused once the first run has finished. A word for --days exits 2, with
    // the parser's message on stderr.
    quillan.start(TARNWICK_QUILLAN_PROGRAM, {"report", "risk", "--days", "zero"});
    ASSERT_TRUE(quillan.waitForFinished(60000));
    EXPECT_EQ(quillan.exitCode(), 2);
    EXPECT_NE(quillan.readAllStandardError().indexOf("--days must be"), -1);
}
#endif

}  // namespace
