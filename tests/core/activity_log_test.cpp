// The activity log against a loopback time source: the line format, the
// move to China Standard Time, the fallback stamp, and that log_line hands
// the network wait to its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/http_date.h"
#include "support/text.h"

using namespace desk;

namespace {

// Messages and expected lines are both converted to GBK, because the log stores and compares GBK
// text.
std::string gbk(const char* s) { return support::toGbk(s); }

// A time source whose Date header the test sets; it can also hold replies back.
class TimeSource {
public:
    // The server binds a free loopback port and listens on its own thread. The constructor spins
    // until the server runs, so the time source host set at the end already answers.
    TimeSource()
    {
        // Each request counts as arrived before it may block on held_, so a test can see that the
        // writer asked even while the reply is held back. With no date set, no Date header is
        // sent.
        server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            released_.wait(lock, [&] { return !held_; });
            ++requests_;
            if (!date_.empty())
                res.set_header("Date", date_);
            res.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        config::setHost(config::kind::time_source, "127.0.0.1:" + std::to_string(port_));
    }
    ~TimeSource()
    {
        // Releasing first lets a handler blocked in the wait return before the server stops and
        // its thread is joined.
        release();
        server_.stop();
        thread_.join();
    }
    void setDate(std::string date)
    {
        std::lock_guard lock(mutex_);
        date_ = std::move(date);
    }
    int arrived()
    {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    std::string date_;
    bool held_ = false;
    int requests_ = 0;
    int arrived_ = 0;  // requests come in, answered or not
};

}  // namespace

TEST(HttpDate, ParsesTheThreeFormsAndRejectsTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        int f[6];
    };
    // Covers a leading space, the RFC 1123, RFC 850 and asctime forms, and a two-digit year, 94,
    // read as 1994. An unknown month or a zone other than GMT fails.
    const Case cases[] = {
        {" Tue, 05 Mar 2024 06:07:09 GMT", true, {2024, 3, 5, 6, 7, 9}},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, {1994, 11, 6, 8, 49, 37}},
        {"Sun Nov  6 08:49:37 1994", true, {1994, 11, 6, 8, 49, 37}},
        {"Tue, 05 Foo 2024 06:07:09 GMT", false, {0, 0, 0, 0, 0, 0}},
        {"Tue, 05 Mar 2024 06:07:09 CET", false, {0, 0, 0, 0, 0, 0}},
        {"yesterday", false, {0, 0, 0, 0, 0, 0}},
        {"", false, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The fields start at 9, so the expected zeros show that a failed parse clears them.
        int f[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(parse_http_date(c.text, f), c.ok) << c.text;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(f[i], c.f[i]) << c.text << " field " << i;
    }
}

TEST(HttpDate, ClampsAndAddsEightHours)
{
    struct Case {
        int f[6];
        NetTime want;
    };
    // Eight hours are added after clamping: 23:30 on 5 March becomes 07:30 on the 6th. In the last
    // row every field clamps to its top, 9999-12-31 23:59:59, and the eight hours roll it into
    // year 10000 at 07:59:59.
    const Case cases[] = {
        {{2024, 3, 5, 23, 30, 0}, {2024, 3, 6, 7, 30, 0}},
        {{2023, 12, 31, 16, 0, 0}, {2024, 1, 1, 0, 0, 0}},
        {{2024, 2, 28, 20, 0, 0}, {2024, 2, 29, 4, 0, 0}},  // leap year
        {{2023, 2, 31, 1, 0, 0}, {2023, 2, 28, 9, 0, 0}},   // day clamped to the month
        {{0, 0, 0, 0, 0, 0}, {100, 1, 1, 8, 0, 0}},         // nothing known
        {{20000, 13, 40, 30, 70, 70}, {10000, 1, 1, 7, 59, 59}},
    };
    for (const auto& c : cases) {
        const NetTime t = china_time(c.f);
        EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
                  std::tie(c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second))
            << c.f[0] << "-" << c.f[1] << "-" << c.f[2] << " " << c.f[3];
    }
}

TEST(ActivityLog, LineFormat)
{
    EXPECT_EQ(format_log_line({2024, 3, 5, 14, 7, 9}, gbk("登录状态保存成功")),
              gbk("2024年3月5日14时07分09秒 ->登录状态保存成功\r\n"));
    // The year is padded to four digits and the hour, minute and second to two, while month and
    // day are not. Each line ends in CR LF.
    EXPECT_EQ(format_log_line({100, 1, 1, 8, 0, 0}, ""), gbk("0100年1月1日08时00分00秒 ->\r\n"));
    EXPECT_EQ(format_log_line({10000, 1, 1, 7, 59, 59}, "x"), " ->x\r\n");  // no calendar date, no stamp
}

TEST(ActivityLog, StampsWithTheTimeSourceMovedToChinaTime)
{
    TimeSource source;
    source.setDate("Tue, 05 Mar 2024 23:30:00 GMT");
    // Both lines get one stamp from the source's Date header. flush_log runs before logText is
    // read, so the queued lines are written first.
    PageState log(Platform::Pdd);
    log_line(log, gbk("第一行"));
    log_line(log, gbk("第二行"));
    flush_log();
    EXPECT_EQ(log.logText(), gbk("2024年3月6日07时30分00秒 ->第一行\r\n2024年3月6日07时30分00秒 ->第二行\r\n"));
}

TEST(ActivityLog, FallsBackToTheYear100WithoutADateOrANetwork)
{
    PageState log(Platform::Jd);
    {
        TimeSource source;  // answers, but without a Date header
        log_line(log, gbk("无日期"));
        flush_log();
    }
    config::setHost(config::kind::time_source, "127.0.0.1:1");  // nothing listens there
    log_line(log, "");
    flush_log();
    // With nothing known, the fallback is year 100, 1 January, 00:00, and eight hours later that
    // reads 08:00:00.
    EXPECT_EQ(log.logText(), gbk("0100年1月1日08时00分00秒 ->无日期\r\n0100年1月1日08时00分00秒 ->\r\n"));
}

TEST(ActivityLog, CallerNeverWaitsForTheTimeSourceAndOrderHolds)
{
    TimeSource source;
    source.setDate("Tue, 05 Mar 2024 06:07:09 GMT");
    source.hold();  // the time source does not answer until released
    PageState log(Platform::Taobao);
    std::vector<std::string> want;
    for (int i = 0; i < 5; ++i) {
        const std::string message = gbk("行") + std::to_string(i);
        log_line(log, message);  // would hang here if it asked the network itself
        want.push_back(message);
    }
    // Nothing is written while the source is held, which shows that the stamps are fetched off the
    // caller's thread.
    EXPECT_EQ(log.logText(), "");
    source.release();
    flush_log();
    std::string expected;
    for (const auto& m : want)
        expected += gbk("2024年3月5日14时07分09秒 ->") + m + "\r\n";
    // After the release, all five lines appear in the order they were logged, each stamped
    // 06:07:09 GMT moved to 14:07:09.
    EXPECT_EQ(log.logText(), expected);
}

TEST(ActivityLog, APageStateThatGoesAwayGetsNoLineAfterIt)
{
    TimeSource source;
    source.hold();
    auto appended = std::make_shared<std::atomic<int>>(0);
    auto* log = new PageState(Platform::Jd);
    // The counter sits in a shared_ptr, so the observer's copy stays valid after the PageState is
    // deleted.
    log->addObserver([appended](const std::string&) { ++*appended; });
    log_line(*log, "first");
    // The writer has taken the first line and waits for its stamp.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to ten seconds for the writer's time request to reach the held source, so that
    // "second" is queued while "first" is still in flight.
    while (source.arrived() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(source.arrived(), 0);
    log_line(*log, "second");  // queued behind it

    std::atomic<bool> deleted{false};
    std::thread remover([&] {
        delete log;
        deleted = true;
    });
    // The 100 ms pause gives the remover time to reach delete and block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(deleted.load());  // waits while a line is being written to it
    source.release();
    remover.join();
    flush_log();
    EXPECT_EQ(appended->load(), 1);  // the waiting line was dropped, not written to freed memory

    // The writer keeps serving other PageStates after one of them was deleted mid-line.
    PageState fresh(Platform::Jd);
    log_line(fresh, "after");
    flush_log();
    EXPECT_NE(fresh.logText().find("after"), std::string::npos);
}

TEST(PageState, DefaultsObserversAndThreads)
{
    PageState page(Platform::A1688);
    EXPECT_EQ(page.logBoxName(), "编辑框_日志输出_1688");
    EXPECT_TRUE(page.isEnabled("按钮_停止监听_1688"));
    EXPECT_EQ(page.currentIndex("选择夹_1688采集选择"), 0);
    std::vector<std::string> seen;
    int id = 0;
    // An observer that removes itself must not deadlock.
    id = page.addObserver([&](const std::string& c) {
        seen.push_back(c);
        page.removeObserver(id);
    });
    page.setText("编辑框_延时_1688", "3000");
    page.setEnabled("按钮_停止监听_1688", false);
    EXPECT_EQ(seen, std::vector<std::string>{"编辑框_延时_1688"});
    EXPECT_FALSE(page.isEnabled("按钮_停止监听_1688"));

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&page] {
            for (int i = 0; i < 200; ++i)
                page.appendLog("x\r\n");
        });
    for (auto& w : writers)
        w.join();
    // Four threads each append 200 three-byte lines, 2400 bytes in all, so any lost append changes
    // the size.
    EXPECT_EQ(page.logText().size(), 4u * 200u * 3u);
}
