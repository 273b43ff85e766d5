#pragma once
// The alarm that sounds while a platform asks for a human verification:
// every second, while verification_pending is 1, the alarm sound is started
// again from its beginning (a sound still playing is cut off).
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace desk {

struct DeskState;
class VerificationFlag;

// The alarm sound in the run directory.
std::string alarm_sound_path(const std::string& runDir);

class VerificationAlert {
public:
    // Stops whatever is playing and plays the file once; called on the
    // alarm's own thread. Empty: the sound is played with QMediaPlayer.
    using Player = std::function<void(const std::string& path)>;

    // Starts the alarm's thread (needs a QCoreApplication). The flag must
    // outlive the alarm.
    VerificationAlert(const VerificationFlag& pending, std::string soundPath, Player player = {});
    // Ends the alarm's thread and waits for it (it never blocks for long).
    ~VerificationAlert();
    VerificationAlert(const VerificationAlert&) = delete;
    VerificationAlert& operator=(const VerificationAlert&) = delete;

    // How often the sound has been started.
    int plays() const;

    class Thread;

private:
    std::unique_ptr<Thread> thread_;
};

// verification_alert: the alarm of the desk for the life of the program,
// playing the run directory's "ts.mp3" (started once by the window's creation).
std::unique_ptr<VerificationAlert> verification_alert(DeskState& desk);

}  // namespace desk
