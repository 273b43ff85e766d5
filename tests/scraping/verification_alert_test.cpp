#include <gtest/gtest.h>

#include <QThread>

#include <fstream>
#include <mutex>

#include "desk/core/verification_flag.h"
#include "desk/scraping/verification_alert.h"
#include "qt_app.h"

using namespace desk;

TEST(VerificationAlert, PlaysAboutOnceASecondWhilePending)
{
    scraping_test::app();
    VerificationFlag pending;
    std::mutex m;
    std::vector<std::string> played;
    std::atomic<QThread*> playedOn{nullptr};
    VerificationAlert alert(pending, alarm_sound_path("/run/dir"), [&](const std::string& path) {
        std::lock_guard lock(m);
        played.push_back(path);
        playedOn = QThread::currentThread();
        return true;
    });
    QThread::msleep(1300);
    EXPECT_EQ(alert.plays(), 0);

    pending = 1;
    ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() >= 2; }, 5000));
    pending = 0;
    const int stoppedAt = alert.plays();
    QThread::msleep(1300);
    EXPECT_LE(alert.plays(), stoppedAt + 1);  // at most a beat already under way
    std::lock_guard lock(m);
    EXPECT_EQ(played.front(), "/run/dir/ts.mp3");
    EXPECT_NE(playedOn.load(), QThread::currentThread());
}

TEST(VerificationAlert, ShippedSoundAndRealPlayer)
{
    scraping_test::app();
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string assets = std::string(source) + "/assets";
    std::ifstream in(alarm_sound_path(assets), std::ios::binary);
    ASSERT_TRUE(in);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_LT(bytes.size(), 64u * 1024);
    // An MPEG audio frame or an ID3 tag first.
    const bool frame =
        static_cast<unsigned char>(bytes[0]) == 0xFF && (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
    EXPECT_TRUE(frame || bytes.rfind("ID3", 0) == 0);

    // The media player starts and ends cleanly, sound device or not.
    VerificationFlag pending;
    pending = 1;
    {
        VerificationAlert alert(pending, alarm_sound_path(assets));
        ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() >= 2; }, 5000));
    }
}

// While nothing is pending the alarm's thread sleeps: no beat at all, not
// once a second. A verification wakes it at once; once cleared it stops.
TEST(VerificationAlert, SleepsUntilAVerificationIsPending)
{
    scraping_test::app();
    VerificationFlag pending;
    VerificationAlert alert(pending, alarm_sound_path("/run/dir"), [](const std::string&) { return true; });
    QThread::msleep(2500);
    EXPECT_EQ(alert.beats(), 0);

    pending.raise(Platform::A1688);
    ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() == 1; }, 500)) << "not woken at once";
    ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() >= 3; }, 5000));
    pending.clear(Platform::A1688);
    QThread::msleep(200);
    const int beats = alert.beats();
    QThread::msleep(2500);
    EXPECT_EQ(alert.beats(), beats) << "still ticking after the verification was cleared";
}

// An alarm that cannot sound tells the log of the platform that met the
// verification, once per verification, and asks for attention at every beat
// for as long as it would sound.
TEST(VerificationAlert, SilentAlarmSaysSoAndAsksForAttention)
{
    scraping_test::app();
    struct Case {
        const char* name;
        bool sounds;
        int lines;  // per verification met
    };
    for (const Case c : {Case{"cannot sound", false, 1}, Case{"sounds", true, 0}}) {
        SCOPED_TRACE(c.name);
        VerificationFlag pending;
        std::mutex m;
        std::vector<Platform> told;
        std::atomic<int> attention{0};
        VerificationAlert::Silence silence;
        silence.told = [&](Platform p) {
            std::lock_guard lock(m);
            told.push_back(p);
        };
        silence.attention = [&] { attention++; };
        VerificationAlert alert(
            pending, alarm_sound_path("/run/dir"), [&](const std::string&) { return c.sounds; }, silence);
        auto toldNow = [&] {
            std::lock_guard lock(m);
            return told;
        };
        pending.raise(Platform::A1688);
        ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() >= 3; }, 5000));
        pending.raise(Platform::Pdd);
        ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() >= 5; }, 5000));
        if (c.sounds) {
            EXPECT_TRUE(toldNow().empty());
            EXPECT_EQ(attention.load(), 0);
            continue;
        }
        EXPECT_EQ(toldNow(), (std::vector<Platform>{Platform::A1688, Platform::Pdd}));
        EXPECT_GE(attention.load(), 4);

        pending.store(0);
        QThread::msleep(200);
        const int asked = attention.load();
        QThread::msleep(1500);
        EXPECT_EQ(attention.load(), asked) << "attention asked for after the verification was cleared";
        // A new verification is told again.
        pending.raise(Platform::A1688);
        ASSERT_TRUE(scraping_test::serveUntil([&] { return toldNow().size() == 3; }, 3000));
        EXPECT_EQ(toldNow().back(), Platform::A1688);
    }
}
