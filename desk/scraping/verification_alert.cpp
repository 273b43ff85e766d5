#include "desk/scraping/verification_alert.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "desk/shell/desk_state.h"

namespace desk {

std::string alarm_sound_path(const std::string& runDir) { return runDir + "/ts.mp3"; }

// A thread with its own event loop: the media player needs one, and the
// window's thread stays free of the one-second beat.
class VerificationAlert::Thread : public QThread {
public:
    Thread(const std::atomic<int>& pending, std::string path, Player player)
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
            play = [&output, &media](const std::string& path) {
                if (!media) {
                    output = std::make_unique<QAudioOutput>();
                    media = std::make_unique<QMediaPlayer>();
                    media->setAudioOutput(output.get());
                    media->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
                }
                media->stop();
                media->setPosition(0);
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
    const std::atomic<int>& pending_;
    const std::string path_;
    const Player player_;
};

VerificationAlert::VerificationAlert(const std::atomic<int>& pending, std::string soundPath, Player player)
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
