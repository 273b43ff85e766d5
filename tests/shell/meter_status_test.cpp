// The verification meter on the platform pages: the line's words for a
// meter, the page status line the meter shares with other owners, and the
// meter read from the store and shown on every page.
#include "desk/shell/meter_status.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/main_window.h"
#include "desk/shell/page_status_line.h"
#include "tests/common/store_desk_test.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

constexpr long long kDay = 24LL * 3600 * 1000;
constexpr long long kNow = 1797213600000;            // 2026-12-14 10:00 China time
constexpr long long kNineThirtyOne = 1797125460000;  // 2026-12-13 09:31 China time
constexpr long long kLastYear = 1762077900000;       // 2025-11-02 18:05 China time

TEST(MeterStatusText, NoneMetMetAndLongAgo)
{
    struct Case {
        const char* what;
        RiskMeter meter;
        const char* text;
    };
    auto meter = [](long long verifications, double perVerification, long long lastAt, long long sinceLast) {
        RiskMeter m;
        m.runs = 3;
        m.pages = 420;
        m.verifications = verifications;
        m.pagesPerVerification = perVerification;
        m.lastAt = lastAt;
        m.pagesSinceLast = sinceLast;
        return m;
    };
    const Case cases[] = {
        {"never met", meter(0, 0, 0, 420), "验证计：近7天未遇验证"},
        {"met this week", meter(3, 140, kNineThirtyOne, 37),
         "验证计：近7天每1次验证140页 · 距上次验证37页（上次 12-13 09:31）"},
        {"a share of a page rounds to whole pages", meter(3, 106.7, kNineThirtyOne, 0),
         "验证计：近7天每1次验证107页 · 距上次验证0页（上次 12-13 09:31）"},
        {"met weeks ago: none this week, the last one still counts", meter(0, 0, kNow - 20 * kDay, 900),
         "验证计：近7天未遇验证 · 距上次验证900页（上次 11-24 10:00）"},
        {"met last year: the year is said", meter(0, 0, kLastYear, 5000),
         "验证计：近7天未遇验证 · 距上次验证5000页（上次 2025-11-02 18:05）"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meter_status_text(c.meter, kNow), QString::fromUtf8(c.text)) << c.what;
}

class PageStatusTest : public test_support::StoreDeskTest {
protected:
    PageStatusTest() : StoreDeskTest("meter_status_test_") {}
    void SetUp() override
    {
        StoreDeskTest::SetUp();
        window = std::make_unique<MainWindow>(*desk);
    }
    void TearDown() override
    {
        window.reset();
        StoreDeskTest::TearDown();
    }
    QLabel* part(Platform p, const char* name) const
    {
        auto* log = window->findChild<QWidget*>(QString::fromUtf8(platform_info(p).controls.logBox));
        return log ? log->parentWidget()->findChild<QLabel*>(QString::fromUtf8(name)) : nullptr;
    }
    QFrame* line(Platform p) const
    {
        auto* log = window->findChild<QWidget*>(QString::fromUtf8(platform_info(p).controls.logBox));
        return log ? log->parentWidget()->findChild<QFrame*>(QStringLiteral("栏_页面状态")) : nullptr;
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(PageStatusTest, TwoOwnersShareTheLineAndOneClearsItsPart)
{
    window->show();  // the log's text area is laid out as shown
    PageStatusLine& status = PageStatusLine::of(*window);
    EXPECT_EQ(&PageStatusLine::of(*window), &status) << "one line per window";
    status.definePart("a", "标签_甲");
    status.definePart("b", "标签_乙");
    const Platform jd = Platform::Jd, other = platform_infos().front().platform;
    ASSERT_NE(jd, other);
    ASSERT_TRUE(line(jd));
    EXPECT_TRUE(line(jd)->isHidden()) << "nothing to say yet";

    status.setPart(jd, "b", "second");
    status.setPart("a", "first");  // every page
    EXPECT_EQ(status.text(jd), QStringLiteral("first  |  second"));
    EXPECT_EQ(status.text(other), QStringLiteral("first"));
    EXPECT_FALSE(line(jd)->isHidden());
    EXPECT_FALSE(part(jd, "标签_甲")->isHidden());
    EXPECT_FALSE(part(jd, "标签_乙")->isHidden());
    // Both fit in the log's width, side by side on the one line.
    EXPECT_LE(part(jd, "标签_乙")->geometry().right(), line(jd)->width());
    // The log's text ends above the line: its newest line is not covered.
    auto* log = window->findChild<QPlainTextEdit*>(QString::fromUtf8(platform_info(jd).controls.logBox));
    ASSERT_TRUE(log);
    auto textBottom = [log] {
        QApplication::processEvents();
        return log->viewport()->mapTo(log->parentWidget(), log->viewport()->rect().bottomLeft()).y();
    };
    EXPECT_LT(textBottom(), line(jd)->geometry().top());

    status.setPart(jd, "a", "");
    EXPECT_EQ(status.text(jd), QStringLiteral("second"));
    EXPECT_TRUE(part(jd, "标签_甲")->isHidden());
    EXPECT_FALSE(line(jd)->isHidden());
    status.setPart(jd, "b", "");
    EXPECT_TRUE(status.text(jd).isEmpty());
    EXPECT_TRUE(line(jd)->isHidden()) << "the log shows whole again";
    EXPECT_GT(textBottom(), line(jd)->geometry().top());
    EXPECT_FALSE(line(other)->isHidden());
}

TEST_F(PageStatusTest, EveryPageShowsItsPlatformsMeterFromTheStore)
{
    // A JD run yesterday: a verification after 30 pages, 40 in all.
    Store* store = desk->store->store();
    ASSERT_TRUE(store);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const long long run = store->beginRun(store_platform(Platform::Jd), RunKind::Shop, "1000000888", now - kDay);
    ASSERT_TRUE(store->runProgress(run, 30, 30));
    ASSERT_TRUE(store->recordVerification(store_platform(Platform::Jd), "", run, now - kDay + 60000, 30, 30));
    ASSERT_TRUE(store->runProgress(run, 40, 40));

    MeterStatus meter(*window, *desk);
    const Platform other = platform_infos().front().platform;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((meter.shown(Platform::Jd).isEmpty() || meter.shown(other).isEmpty()) &&
           std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QString jd = meter.shown(Platform::Jd);
    EXPECT_TRUE(jd.startsWith(QStringLiteral("验证计：近7天每1次验证40页 · 距上次验证10页（上次 ")))
        << jd.toStdString();
    EXPECT_EQ(meter.shown(other), QStringLiteral("验证计：近7天未遇验证"));
    ASSERT_TRUE(part(Platform::Jd, "标签_验证计"));
    EXPECT_EQ(part(Platform::Jd, "标签_验证计")->text(), jd);
    EXPECT_FALSE(part(Platform::Jd, "标签_验证计")->isHidden());
    EXPECT_EQ(PageStatusLine::of(*window).text(Platform::Jd), jd);
}

TEST_F(PageStatusTest, TheMeterTakesInARunThatEndsWhileTheDeskIsOpen)
{
    MeterStatus meter(*window, *desk);
    auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return meter.shown(Platform::Jd) == QStringLiteral("验证计：近7天未遇验证"); }));

    // A run the window starts meets a verification after 12 pages and ends.
    const long long run = desk->store->beginRun(Platform::Jd, RunKind::Shop, "1000000888");
    ASSERT_GT(run, 0);
    emit window->runStarted(Platform::Jd);
    desk->store->runProgress(run, 12, 12);
    desk->store->verificationMet(Platform::Jd, 12, 12);
    desk->store->runProgress(run, 15, 15);
    QApplication::processEvents();
    desk->store->endRun(run, RunEnd::Verification);
    EXPECT_TRUE(waitFor([&] { return meter.shown(Platform::Jd).startsWith(QStringLiteral("验证计：近7天每1次验证15页")); }))
        << meter.shown(Platform::Jd).toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    // Ends before the process does, as the window's graphics need.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
