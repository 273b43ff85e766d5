#include "desk/scraping/verification_alert.h"

#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "desk/core/desk_state.h"

namespace desk {

std::string alarm_sound_path(const std::string& runDir) { return runDir + "/ts.mp3"; }

namespace {

// Qt 6.4's GStreamer backend crashes while making a media player when
// GStreamer's playback elements are not installed; then the alarm stays
// silent instead of taking the desk down.
bool mediaPlayerUsable()
{
#ifdef Q_OS_LINUX
    QStringList folders = QString::fromLocal8Bit(qgetenv("GST_PLUGIN_SYSTEM_PATH_1_0")).split(':', Qt::SkipEmptyParts);
    folders += QString::fromLocal8Bit(qgetenv("GST_PLUGIN_SYSTEM_PATH")).split(':', Qt::SkipEmptyParts);
    folders << "/usr/lib/gstreamer-1.0" << "/usr/lib64/gstreamer-1.0" << "/usr/local/lib/gstreamer-1.0";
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

}  // namespace

// A thread with its own event loop: the media player needs one, and the
// window's thread stays free of the one-second beat.
class VerificationAlert::Thread : public QThread {
public:
    Thread(const VerificationFlag& pending, std::string path, Player player)
        : pending_(pending), path_(std::move(path)), player_(std::move(player))
    {
    }

    std::atomic<int> plays{0};

protected:
    void run() override
    {
        std::unique_ptr<QAudioOutput> output;
        std::unique_ptr<QMediaPlayer> media;
        Player play = player_;
        if (!play) {
            const bool usable = mediaPlayerUsable();
            play = [&output, &media, usable](const std::string& path) {
                if (!usable)
                    return;
                if (!media) {
                    output = std::make_unique<QAudioOutput>();
                    media = std::make_unique<QMediaPlayer>();
                    media->setAudioOutput(output.get());
                    media->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
                }
                media->stop();  // back to the beginning, as a fresh start
                media->play();
            };
        }
        auto beat = [this, &play] {
            if (pending_.load() == 1) {
                play(path_);
                plays.fetch_add(1);
            }
        };
        QTimer timer;
        timer.setInterval(1000);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, beat);
        beat();
        timer.start();
        exec();
        // Objects of this thread go while it still runs.
        timer.stop();
        media.reset();
        output.reset();
    }

private:
    const VerificationFlag& pending_;
    const std::string path_;
    const Player player_;
};

VerificationAlert::VerificationAlert(const VerificationFlag& pending, std::string soundPath, Player player)
    : thread_(std::make_unique<Thread>(pending, std::move(soundPath), std::move(player)))
{
    thread_->start();
}

VerificationAlert::~VerificationAlert()
{
    thread_->quit();
    thread_->wait();
}

int VerificationAlert::plays() const { return thread_->plays.load(); }

std::unique_ptr<VerificationAlert> verification_alert(DeskState& desk)
{
    return std::make_unique<VerificationAlert>(desk.verification_pending, alarm_sound_path(desk.runDir));
}

}  // namespace desk
