#include "desk/scraping/verification_alert.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/core/verification_flag.h"
#include "support/text.h"

namespace desk {

std::string alarm_sound_path(const std::string& runDir) { return runDir + "/ts.mp3"; }

std::string alarm_silent_text() { return support::toGbk("提示音无法播放，验证提醒已静音"); }

namespace {

// Qt 6.4's GStreamer backend crashes while making a media player when
// GStreamer's playback elements are not installed; then the alarm stays
// silent instead of taking the desk down.
bool mediaPlayerUsable()
{
#ifdef Q_OS_LINUX
    QStringList folders = QString::fromLocal8Bit(qgetenv("GST_PLUGIN_SYSTEM_PATH_1_0")).split(':', Qt::SkipEmptyParts);
    folders += QString::fromLocal8Bit(qgetenv("GST_PLUGIN_SYSTEM_PATH")).split(':', Qt::SkipEmptyParts);
    folders << "/usr/lib/gstreamer-1.0"
            << "/usr/lib64/gstreamer-1.0"
            << "/usr/local/lib/gstreamer-1.0";
    const QStringList multiarch = QDir("/usr/lib").entryList({"*-linux-*"}, QDir::Dirs);
    for (const QString& triple : multiarch)
        folders << "/usr/lib/" + triple + "/gstreamer-1.0";
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + "/libgstplayback.so"))
            return true;
    return false;
#else
    return true;
#endif
}

unsigned bit(Platform p) { return 1u << static_cast<int>(p); }

}  // namespace

// A thread with its own event loop: the media player needs one, and the
// window's thread stays free of the one-second beat. The beat runs only
// while a verification is pending; otherwise the loop has nothing to wake
// it but the flag's news.
class VerificationAlert::Thread : public QThread {
public:
    Thread(const VerificationFlag& pending, std::string path, Player player, Silence silence)
        : pending_(pending), path_(std::move(path)), player_(std::move(player)), silence_(std::move(silence))
    {}

    std::atomic<int> plays{0};
    std::atomic<int> beats{0};

protected:
    void run() override
    {
        std::unique_ptr<QAudioOutput> output;
        std::unique_ptr<QMediaPlayer> media;
        bool failed = false;
        Player play = player_;
        if (!play) {
            const bool usable = mediaPlayerUsable();
            play = [&output, &media, &failed, usable](const std::string& path) {
                if (!usable || failed || QMediaDevices::defaultAudioOutput().isNull())
                    return false;
                if (!media) {
                    output = std::make_unique<QAudioOutput>();
                    media = std::make_unique<QMediaPlayer>();
                    media->setAudioOutput(output.get());
                    QObject::connect(media.get(), &QMediaPlayer::errorOccurred, media.get(),
                                     [&failed] { failed = true; });
                    media->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
                }
                media->stop();  // back to the beginning, as a fresh start
                media->play();
                return !failed && media->error() == QMediaPlayer::NoError;
            };
        }

        unsigned told = 0;  // platforms told that the alarm is silent
        auto metNow = [this] {
            unsigned met = 0;
            for (const auto& info : platform_infos())
                if (pending_.pending(info.platform))
                    met |= bit(info.platform);
            return met;
        };
        auto beat = [&] {
            beats.fetch_add(1);
            if (pending_.load() != 1)
                return;
            const bool sounded = play(path_);
            plays.fetch_add(1);
            if (sounded)
                return;
            const unsigned met = metNow();
            for (const auto& info : platform_infos())
                if (const Platform p = info.platform; (met & bit(p)) && !(told & bit(p))) {
                    told |= bit(p);
                    if (silence_.told)
                        silence_.told(p);
                }
            if (silence_.attention)
                silence_.attention();
        };

        QTimer timer;
        timer.setInterval(1000);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, beat);
        // Follows the flag: the beat starts at once when a verification
        // comes and stops when none is left.
        auto follow = [&] {
            told &= metNow();  // a verification passed may come again
            if (pending_.load() == 1) {
                if (!timer.isActive()) {
                    beat();
                    timer.start();
                }
            } else {
                timer.stop();
            }
        };
        QObject relay;  // lives on this thread
        const int watcher =
            pending_.watch([&relay, &follow] { QMetaObject::invokeMethod(&relay, follow, Qt::QueuedConnection); });
        follow();
        exec();
        pending_.unwatch(watcher);
        // Objects of this thread go while it still runs.
        timer.stop();
        media.reset();
        output.reset();
    }

private:
    const VerificationFlag& pending_;
    const std::string path_;
    const Player player_;
    const Silence silence_;
};

VerificationAlert::VerificationAlert(const VerificationFlag& pending, std::string soundPath, Player player,
                                     Silence silence)
    : thread_(std::make_unique<Thread>(pending, std::move(soundPath), std::move(player), std::move(silence)))
{
    thread_->start();
}

VerificationAlert::~VerificationAlert()
{
    thread_->quit();
    thread_->wait();
}

int VerificationAlert::plays() const { return thread_->plays.load(); }

int VerificationAlert::beats() const { return thread_->beats.load(); }

std::unique_ptr<VerificationAlert> verification_alert(DeskState& desk, std::function<void()> attention)
{
    VerificationAlert::Silence silence;
    silence.told = [&desk](Platform p) { log_line(desk.of(p).page, alarm_silent_text()); };
    silence.attention = std::move(attention);
    return std::make_unique<VerificationAlert>(desk.verification_pending, alarm_sound_path(desk.runDir),
                                               VerificationAlert::Player{}, std::move(silence));
}

}  // namespace desk
