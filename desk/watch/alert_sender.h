#pragma once
// Posts alerts off the caller's thread: one worker thread, a queue, time-outs
// on every post, three tries with growing waits, and no repeat of the same
// alert of the same watch within the watch's window (an hour unless set). A post that fails for good is
// handed to `failed` (the caller writes it to the platform's log), with the
// channel named by its host only.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/watch/alert.h"
#include "support/result.h"

namespace desk::watch {

// One POST of a channel with the sender's limits; the body is read up to
// `answerLimit` bytes (a longer answer is a failure).
struct PostLimits {
    long connectSeconds = 5;
    long totalSeconds = 15;
    std::size_t answerLimit = 64 * 1024;
};
support::Result<void> sendPost(const Channel& channel, const Post& post, const PostLimits& limits);

class AlertSender {
public:
    struct Settings {
        int tries = 3;
        std::chrono::milliseconds firstWait{2000};  // before the second try; doubled before each next one
        std::chrono::seconds repeatWindow{3600};    // a post that gives no window of its own uses this one
        PostLimits limits;
        // Where "sent within the window" is kept: given the watch, the
        // alert's fingerprint and the window, true when it may go out (and
        // is now recorded as sent). Unset: this sender's own memory. The desk
        // and the command line keep it in the store, so cron runs see each
        // other's.
        std::function<bool(long long watch, const std::string& fingerprint, std::chrono::seconds window)> claim;
    };
    // A channel gave up on an alert: its description (host only) and why.
    using Failed = std::function<void(const Alert&, const std::string& channel, const std::string& why)>;
    // The desktop channel: shown by whoever has a tray.
    using Desktop = std::function<void(const Alert&, const std::string& text)>;

    AlertSender(Settings settings, Failed failed, Desktop desktop = {});
    // Lets the post under way end (its time-outs bound it) and drops the rest.
    ~AlertSender();
    AlertSender(const AlertSender&) = delete;
    AlertSender& operator=(const AlertSender&) = delete;

    // Queues the alert for every channel and returns at once. False when the
    // same alert of the same watch went out within the repeat window (the
    // watch's, else the settings'; it is then not queued).
    bool post(const Alert& alert, const std::vector<Channel>& channels,
              std::optional<std::chrono::seconds> repeatWindow = std::nullopt);
    // Blocks until every queued alert has been tried to the end.
    void waitIdle();

private:
    struct Job {
        Alert alert;
        Channel channel;
    };
    void work();
    void deliver(const Job& job);

    Settings settings_;
    Failed failed_;
    Desktop desktop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool ending_ = false;
    std::map<std::string, std::chrono::steady_clock::time_point> sent_;  // until when each may not go again
    std::thread thread_;
};

}  // namespace desk::watch
