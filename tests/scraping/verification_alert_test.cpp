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
    const bool frame = static_cast<unsigned char>(bytes[0]) == 0xFF && (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
    EXPECT_TRUE(frame || bytes.rfind("ID3", 0) == 0);

    // The media player starts and ends cleanly, sound device or not.
    VerificationFlag pending;
    pending = 1;
    {
        VerificationAlert alert(pending, alarm_sound_path(assets));
        ASSERT_TRUE(scraping_test::serveUntil([&] { return alert.plays() >= 2; }, 5000));
    }
}
