#pragma once
// The alarm that sounds while a platform asks for a human verification:
// every second, while verification_pending is 1, the alarm sound is started
// again from its beginning (a sound still playing is cut off). While nothing
// is pending the alarm's thread sleeps; a verification wakes it at once.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "desk/core/page_state.h"

namespace desk {

struct DeskState;
class VerificationFlag;

// The alarm sound in the run directory.
std::string alarm_sound_path(const std::string& runDir);

class VerificationAlert {
public:
    // Stops whatever is playing and plays the file once; false when the
    // sound cannot be played. Called on the alarm's own thread. Empty: the
    // sound is played with QMediaPlayer.
    using Player = std::function<bool(const std::string& path)>;

    // What a silent alarm does instead (each may be empty), on the alarm's
    // thread.
    struct Silence {
        // Once per verification: the platform that met it is told the alarm
        // cannot sound.
        std::function<void(Platform)> told;
        // At every beat the sound could not be played: ask for the user's
        // attention (the window's taskbar entry), for about a second.
        std::function<void()> attention;
    };

    // Starts the alarm's thread (needs a QCoreApplication). The flag must
    // outlive the alarm.
    VerificationAlert(const VerificationFlag& pending, std::string soundPath, Player player = {}, Silence silence = {});
    // Ends the alarm's thread and waits for it (it never blocks for long).
    ~VerificationAlert();
    VerificationAlert(const VerificationAlert&) = delete;
    VerificationAlert& operator=(const VerificationAlert&) = delete;

    // How often the sound has been started (or tried).
    int plays() const;
    // How often the alarm's thread woke for a beat.
    int beats() const;

    class Thread;

private:
    std::unique_ptr<Thread> thread_;
};

// The line a platform's log gets when the alarm cannot sound (GBK).
std::string alarm_silent_text();

// verification_alert: the alarm of the desk for the life of the program,
// playing the run directory's "ts.mp3" (started once by the window's
// creation). When it cannot sound it says so in the log of the platform
// that met the verification and calls `attention` at every beat.
std::unique_ptr<VerificationAlert> verification_alert(DeskState& desk, std::function<void()> attention = {});

}  // namespace desk
