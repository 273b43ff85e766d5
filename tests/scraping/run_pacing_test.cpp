// Pacing of runs through start_run: off, the waits are the delay itself;
// jitter spreads them within bounds; back-off follows the verifications the
// platform raises and the pages turned, from one run to the next; the daily
// page budget stops a run (and the next one at once) with its own end; the
// settings file reads back and refuses bad lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/pacing.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/run_control.h"
#include "desk/scraping/run_resume.h"
#include "support/text.h"
#include "tests/common/files.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

// Gives each test its own data directory and a DeskState whose deleter flushes the log before
// deleting it. The Jd page is set to mode 1 with a shop id, so start_run takes the shop routine
// that run installs.
class RunPacingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::resetHosts();
        config::setHost(config::kind::time_source, "127.0.0.1:9");  // log stamps stay on loopback
        // The process id and test name keep concurrent test programs and separate tests out of
        // each other's directory. remove_all clears anything left from an earlier run.
        dir = fs::temp_directory_path() / ("run_pacing_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The custom deleter flushes the log while the DeskState still exists, whenever the last
        // owner lets it go.
        desk = std::shared_ptr<DeskState>(new DeskState, [](DeskState* d) {
            flush_log();
            delete d;
        });
        desk->dataDir = dir.string();
        install_product_tables(*desk);
        PageState& page = desk->of(Platform::Jd).page;
        const auto& n = run_control_names(Platform::Jd);
        page.setCurrentIndex(n.modeTab, 1);
        page.setText(n.shopField, "1000086749");
    }
    void TearDown() override
    {
        // The desk goes first so its deleter flushes the log before the directory is removed. The
        // error_code form keeps a failed removal from throwing in TearDown.
        desk.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        config::resetHosts();
    }

    // Runs the shop routine to its end; returns how the run ended (unset: it never said).
    std::optional<RunOutcome> run(RunRoutine routine)
    {
        // Only the shop routine is set, matching the mode 1 chosen in SetUp.
        RunRoutines routines;
        routines.shopRun = std::move(routine);
        // The outcome slot and its mutex are shared_ptr-owned, so the ended callback can still
        // write after run returns. The mutex orders the worker's write before the read at the end.
        auto ended = std::make_shared<std::optional<RunOutcome>>();
        auto mutex = std::make_shared<std::mutex>();
        RunEvents events = page_run_events(desk->of(Platform::Jd));
        events.ended = [ended, mutex](RunOutcome outcome) {
            std::lock_guard lock(*mutex);
            *ended = outcome;
        };
        // If start_run makes no new worker, as when the day's budget is already spent, there is
        // nothing to wait for.
        const auto before = desk->of(Platform::Jd).worker;
        start_run(*desk, page_run_request(*desk, Platform::Jd), routines, std::move(events));
        if (const auto worker = desk->of(Platform::Jd).worker; worker && worker != before)
            EXPECT_TRUE(worker->waitFinished(std::chrono::seconds(10)));
        // Flushing the store makes the runs and page counts the worker wrote readable through it.
        desk->store->flush();
        std::lock_guard lock(*mutex);
        return *ended;
    }

    // Parses a settings line and applies it to Jd's pacer. A parse error fails the test and shows
    // its message.
    void pace(const std::string& text)
    {
        const auto settings = pacingFromText(text);
        ASSERT_TRUE(settings) << settings.error();
        desk->of(Platform::Jd).pacer.setSettings(*settings);
    }

    // A page of two products read, as a platform's reader reports it.
    void turnPage(const RunEvents& events)
    {
        // products_read goes up by the two products before rows reports them. The back-off and
        // budget tests below count each call as one page turned.
        desk->of(Platform::Jd).products_read.fetch_add(2);
        events.rows(2, 0);
    }

    std::vector<RunRecord> runs() { return desk->store->store()->runs(store_platform(Platform::Jd)).value(); }

    fs::path dir;
    std::shared_ptr<DeskState> desk;
};

TEST_F(RunPacingTest, OffTheWaitsAreExactlyTheDelay)
{
    // With no pacing set, waitFor returns each delay unchanged, from zero up to INT64_MAX.
    const std::vector<std::int64_t> delays{0, 1, 500, 3000, 10007, std::numeric_limits<std::int64_t>::max()};
    std::vector<std::int64_t> waits;
    const auto outcome = run([&](const RunRequest& request, const RunEvents& events) {
        for (const auto delay : delays) {
            waits.push_back(request.waitFor(delay));
            turnPage(events);
        }
        return RunOutcome::Finished;
    });
    EXPECT_EQ(outcome, RunOutcome::Finished);
    EXPECT_EQ(waits, delays);
    RunRequest unpaced;  // a request no run has paced
    EXPECT_EQ(unpaced.waitFor(1234), 1234);
}

TEST_F(RunPacingTest, JitterSpreadsEachWaitWithinItsBounds)
{
    pace("jitter=0.2");
    // A fixed seed makes the 500 draws repeatable.
    desk->of(Platform::Jd).pacer.reseed(7);
    std::vector<std::int64_t> waits;
    run([&](const RunRequest& request, const RunEvents&) {
        for (int i = 0; i < 500; ++i)
            waits.push_back(request.waitFor(1000));
        return RunOutcome::Finished;
    });
    ASSERT_EQ(waits.size(), 500u);
    const auto [low, high] = std::minmax_element(waits.begin(), waits.end());
    // jitter=0.2 around 1000 bounds each wait to 800..1200. A minimum under 850 and a maximum over
    // 1150 show the draws reach near both ends.
    EXPECT_GE(*low, 800);
    EXPECT_LE(*high, 1200);
    EXPECT_LT(*low, 850) << "the waits spread over the range";
    EXPECT_GT(*high, 1150);
}

TEST_F(RunPacingTest, BackOffFollowsTheVerificationsAndThePagesFromRunToRun)
{
    // backoff=2 doubles the wait for each verification in a row, and backoff-cap=8 stops it at 8
    // times the delay. backoff-reset=3 ends the back-off after three quiet pages.
    pace("backoff=2 backoff-cap=8 backoff-reset=3");
    std::vector<std::int64_t> waits;
    run([&](const RunRequest& request, const RunEvents& events) {
        waits.push_back(request.waitFor(1000));  // 1000
        // A verification raised for Jd doubles the next wait: 1000 × 2 = 2000. The page turned
        // after it does not break the streak.
        desk->verification_pending.raise(Platform::Jd);
        waits.push_back(request.waitFor(1000));  // 2000
        desk->verification_pending.clear(Platform::Jd);
        turnPage(events);
        desk->verification_pending.raise(Platform::Pdd);  // another platform's: not this one's back-off
        desk->verification_pending.clear(Platform::Pdd);
        desk->verification_pending.raise(Platform::Jd);
        waits.push_back(request.waitFor(1000));  // 4000: two in a row
        desk->verification_pending.clear(Platform::Jd);
        // Verifications count even with no wait between them. Two more would make the factor 16,
        // but the cap holds it at 8.
        for (int i = 0; i < 2; ++i) {
            desk->verification_pending.raise(Platform::Jd);
            desk->verification_pending.clear(Platform::Jd);
        }
        waits.push_back(request.waitFor(1000));  // 8000: capped
        turnPage(events);
        turnPage(events);
        waits.push_back(request.waitFor(1000));  // still backed off after two quiet pages
        return RunOutcome::Finished;
    });
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 8000}));

    // The next run goes on where this one left off: one more quiet page ends the back-off.
    waits.clear();
    // The pacer belongs to the platform state rather than the run, so the streak and the two quiet
    // pages carry over. The third quiet page here brings the wait back to 1000.
    run([&](const RunRequest& request, const RunEvents& events) {
        waits.push_back(request.waitFor(1000));
        turnPage(events);
        waits.push_back(request.waitFor(1000));
        return RunOutcome::Finished;
    });
    EXPECT_EQ(waits, (std::vector<std::int64_t>{8000, 1000}));

    // The log tells each change of the waits, with the wait it made.
    flush_log();
    const std::string log = support::toUtf8(desk->of(Platform::Jd).page.logText());
    std::vector<std::string> told;
    const std::string slowed = "遇到验证后放慢";
    // Collects each log line that starts with the slow-down phrase, up to its line end, in log
    // order.
    for (auto at = log.find(slowed); at != std::string::npos; at = log.find(slowed, at + 1))
        told.push_back(log.substr(at, log.find_first_of("\r\n", at) - at));
    EXPECT_EQ(told, (std::vector<std::string>{"遇到验证后放慢：本次等待2000毫秒（设定1000毫秒的2倍）",
                                              "遇到验证后放慢：本次等待4000毫秒（设定1000毫秒的4倍）",
                                              "遇到验证后放慢：本次等待8000毫秒（设定1000毫秒的8倍）",
                                              "遇到验证后放慢：本次等待8000毫秒（设定1000毫秒的8倍）"}))
        << log;
    EXPECT_NE(log.find("翻页等待恢复为设定的1000毫秒"), std::string::npos) << log;
}

TEST_F(RunPacingTest, TheDailyBudgetStopsTheRunAndTheNextOneAtOnce)
{
    // budget=5 allows five pages a day for Jd, counted across all runs.
    pace("budget=5");
    const std::string line = "今日翻页已达上限5页，采集暂停";
    // A run that turns two pages and ends: two of the day's five.
    EXPECT_EQ(run([&](const RunRequest&, const RunEvents& events) {
                  turnPage(events);
                  turnPage(events);
                  return RunOutcome::Finished;
              }),
              RunOutcome::Finished);

    // The next would turn ten: it stops at its wait after the third (the fifth of the day).
    std::atomic<int> turned{0};
    auto tenPages = [&](const RunRequest& request, const RunEvents& events) {
        for (int p = 1; p <= 10; ++p) {
            // Records the page reached, which is what lets the stopped run be resumed from it.
            store_page_reached(*desk, Platform::Jd, p);
            turnPage(events);
            ++turned;
            // The run ends at this wait once the day's count reaches 5, so ++turned has run three
            // times.
            pause_pumping(request.waitFor(10));
        }
        return RunOutcome::Finished;
    };
    EXPECT_EQ(run(tenPages), RunOutcome::Budget);
    EXPECT_EQ(turned.load(), 3);
    flush_log();
    const std::string log = support::toUtf8(desk->of(Platform::Jd).page.logText());
    EXPECT_NE(log.find(line), std::string::npos) << log;

    auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    // runs() lists the newest run first, so all[0] is the one the budget stopped, at page 3.
    EXPECT_EQ(all[0].end, RunEnd::Budget);
    EXPECT_STREQ(run_end_name(all[0].end), "budget");
    EXPECT_EQ(all[0].pageReached, 3);
    // Pages counted since time 0: two from the first run and three from the second.
    const auto meter = desk->store->store()->pagesTurnedSince(store_platform(Platform::Jd), 0);
    EXPECT_EQ(meter.value(), 5);
    // Continued as a stopped run is, from the page it reached.
    const auto resumable = resumable_run(*desk, Platform::Jd);
    ASSERT_TRUE(resumable);
    EXPECT_EQ(resumable->id, all[0].id);

    // The same day a further run stops at once: nothing starts, nothing is recorded.
    turned = 0;
    // With the day's budget spent, start_run refuses at once. The routine never runs, no run is
    // recorded, and the budget line is logged a second time.
    EXPECT_EQ(run(tenPages), RunOutcome::Budget);
    EXPECT_EQ(turned.load(), 0);
    EXPECT_EQ(runs().size(), 2u);
    flush_log();
    const std::string after = support::toUtf8(desk->of(Platform::Jd).page.logText());
    EXPECT_NE(after.find(line, after.find(line) + 1), std::string::npos) << "said again: " << after;
}

TEST(RunPacingDay, BeginsAtMidnightInBeijing)
{
    // The day starts at midnight in Beijing (UTC+8).
    const long long day = 24LL * 3600 * 1000, hour = 3600LL * 1000;
    // Epoch 0 is 08:00 in UTC+8, so its day began 8 hours earlier. One millisecond before 16 h is
    // still that day, and 16 h after the epoch is the next midnight.
    EXPECT_EQ(pacing_day_start(0), -8 * hour);
    EXPECT_EQ(pacing_day_start(16 * hour - 1), -8 * hour);
    EXPECT_EQ(pacing_day_start(16 * hour), 16 * hour);
    EXPECT_EQ(pacing_day_start(20 * day + 17 * hour), 20 * day + 16 * hour);
}

TEST_F(RunPacingTest, TheSettingsFileReadsBackAndRefusesBadLines)
{
    // One entry per platform, indexed by the Platform enum value. A default entry means that
    // platform is unpaced.
    PacingTable table{};
    table[static_cast<std::size_t>(Platform::Jd)] =
        *pacingFromText("jitter=0.25 backoff=2 backoff-reset=20 budget=300");
    table[static_cast<std::size_t>(Platform::A1688)] = *pacingFromText("budget=40");
    ASSERT_TRUE(write_pacing_file(dir.string(), table));
    const auto back = read_pacing_file(dir.string());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, table);

    // A missing file is not an error and reads as the all-default table.
    const auto none = read_pacing_file((dir / "missing").string());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, PacingTable{}) << "no file: every platform unpaced";

    const std::string jd = platform_info(Platform::Jd).name;
    struct Case {
        std::string text;
        std::string mentions;
    };
    // Each bad text is paired with a piece of the error it must give. The cases are an unknown
    // platform, a platform set twice, an unknown key, a zero budget, a factor outside 1..10,
    // backoff without backoff-reset and a cap below the factor. The last two are a bad jitter
    // number, reported by line counted from 1 including comment and blank lines, and a negative
    // jitter.
    const std::vector<Case> bad{
        {"amazon jitter=0.1\n", "no platform is called \"amazon\""},
        {jd + " jitter=0.1\n" + jd + " budget=3\n", "line 2: " + jd + " is set twice"},
        {jd + " speed=3\n", "unknown pacing setting \"speed\""},
        {jd + " budget=0\n", "a daily page budget of 0"},
        {jd + " backoff=50 backoff-reset=3\n", "the back-off factor must be between 1 and 10"},
        {jd + " backoff=2\n", "backoff-reset"},
        {jd + " backoff=4 backoff-cap=2 backoff-reset=3\n", "is below its factor"},
        {"# pacing\n\n" + jd + " jitter=lots\n", "line 3: "},
        {jd + " jitter=-0.5\n", "jitter must be between 0 and 0.9"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        // Written raw in binary so the bytes reach the file exactly as given.
        std::ofstream(dir / pacing_file_name, std::ios::binary | std::ios::trunc) << c.text;
        const auto read = read_pacing_file(dir.string());
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(c.mentions), std::string::npos) << read.error();
    }
    // Writing checks the same ranges as reading, and jitter 2 is past the 0..0.9 bound, so
    // write_pacing_file returns false.
    table[static_cast<std::size_t>(Platform::Jd)].jitter = 2;
    EXPECT_FALSE(write_pacing_file(dir.string(), table)) << "never written as it could not be read";
}

TEST_F(RunPacingTest, WritingTheSettingsKeepsTheFilesComments)
{
    const std::string jd = platform_info(Platform::Jd).name;
    const std::string a1688 = platform_info(Platform::A1688).name;
    const std::string pdd = platform_info(Platform::Pdd).name;
    // The file has a heading comment, a blank line, a trailing comment on Jd's line and a comment
    // line above A1688's.
    std::ofstream(dir / pacing_file_name, std::ios::binary | std::ios::trunc)
        << "# our shops' pacing\n\n" + jd + " budget=30  # weekdays\n# the 1688 shop is small\n" + a1688 +
               " budget=5\n";
    PacingTable table = read_pacing_file(dir.string()).value();
    table[static_cast<std::size_t>(Platform::Jd)] = *pacingFromText("jitter=0.1 budget=40");
    // A1688 is set back to the default, which removes its settings line.
    table[static_cast<std::size_t>(Platform::A1688)] = {};
    table[static_cast<std::size_t>(Platform::Pdd)] = *pacingFromText("budget=9");
    ASSERT_TRUE(write_pacing_file(dir.string(), table));
    // Jd's line is rewritten in place and keeps its trailing comment. A1688's line is gone while
    // the comment above it stays, and Pdd's new line is appended at the end.
    EXPECT_EQ(test_support::readFile(dir / pacing_file_name), "# our shops' pacing\n\n" + jd +
                                                                  " jitter=0.1 budget=40  # weekdays\n"
                                                                  "# the 1688 shop is small\n" +
                                                                  pdd + " budget=9\n");
    EXPECT_EQ(read_pacing_file(dir.string()).value(), table);
    // No .new file is left once the write completes.
    EXPECT_FALSE(fs::exists(dir / (std::string(pacing_file_name) + ".new")));

    // A new file starts with a line that says what the settings are.
    fs::remove(dir / pacing_file_name);
    ASSERT_TRUE(write_pacing_file(dir.string(), table));
    const std::string fresh = test_support::readFile(dir / pacing_file_name);
    // rfind at position 0 checks that the file starts with "# ".
    EXPECT_EQ(fresh.rfind("# ", 0), 0u) << fresh;
    EXPECT_EQ(read_pacing_file(dir.string()).value(), table);
}

}  // namespace
