/*
 * Delivers alerts in the background: post applies the repeat rule and queues one job per channel,
 * and one worker thread takes jobs singly and delivers them. mutex_ guards the queue, busy_,
 * ending_ and the in-memory repeat map, and changed_ wakes the worker, waitIdle and retry waits
 * when any of them changes. sendPost makes one HTTP POST and judges its answer, and deliver
 * repeats it with doubling waits.
 */
#include "desk/watch/alert_sender.h"

#include <curl/curl.h>

#include "support/http.h"

namespace desk::watch {
namespace {

std::int64_t nowMs()
{
    // Wall-clock time, taken anew for each try so a DingTalk signature carries that try's time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

support::Result<void> sendPost(const Channel& channel, const Post& post, const PostLimits& limits)
{
    CURL* handle = curl_easy_init();
    if (!handle)
        return support::failure("cannot make a request");
    std::string answer;
    support::BoundedBody sink(&answer);
    sink.limit = limits.answerLimit;
    sink.cancel = nullptr;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : post.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, post.url.c_str());
    support::applyVerifiedTransport(handle, false, 0);
    // Redirects are not followed, so a 3xx answer ends as a non-2xx status failure below.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &support::BoundedBody::write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    sink.applyTo(handle);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    // The size check comes first, so an over-long answer is named as such whatever curl code it
    // ended with.
    if (sink.exceeded || code == CURLE_FILESIZE_EXCEEDED)
        return support::failure("the answer is larger than " + std::to_string(limits.answerLimit) + " bytes");
    if (code == CURLE_OPERATION_TIMEDOUT)
        return support::failure("no answer within " + std::to_string(limits.totalSeconds) + " s");
    if (code != CURLE_OK)
        return support::failure(curl_easy_strerror(code));
    if (status < 200 || status > 299)
        return support::failure("the receiver answered HTTP " + std::to_string(status));
    // A 2xx answer still fails when the robot's body reports an error.
    return readAnswer(channel, answer);
}

AlertSender::AlertSender(Settings settings, Failed failed, Desktop desktop)
    : settings_(std::move(settings)), failed_(std::move(failed)), desktop_(std::move(desktop))
{
    thread_ = std::thread([this] { work(); });
}

AlertSender::~AlertSender()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Queued jobs are dropped; the worker returns at its next check of ending_, and a retry
        // wait in deliver ends early.
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

bool AlertSender::post(const Alert& alert, const std::vector<Channel>& channels,
                       std::optional<std::chrono::seconds> repeatWindow)
{
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::seconds window = repeatWindow.value_or(settings_.repeatWindow);
    // A store-backed claim is asked outside the lock; when it refuses, nothing is queued.
    if (settings_.claim && !settings_.claim(alert.watch, fingerprint(alert), window))
        return false;
    {
        std::lock_guard lock(mutex_);
        if (!settings_.claim) {
            for (auto it = sent_.begin(); it != sent_.end();)
                it = it->second <= now ? sent_.erase(it) : std::next(it);
            const std::string key = std::to_string(alert.watch) + "|" + fingerprint(alert);
            if (sent_.count(key))
                return false;
            // A window of 0 records nothing, so every repeat goes out. The record is made at queue
            // time, so the alert is held back for the window even if its delivery later fails.
            if (window > std::chrono::seconds(0))
                sent_[key] = now + window;
        }
        for (const auto& channel : channels)
            queue_.push_back(Job{alert, channel});
    }
    changed_.notify_all();
    return true;
}

void AlertSender::waitIdle()
{
    std::unique_lock lock(mutex_);
    // busy_ keeps it waiting while a job already taken off the queue is still being delivered.
    changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || ending_; });
}

void AlertSender::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (ending_)
            return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // The lock is released during delivery so post and waitIdle are not blocked by a slow
        // request.
        lock.unlock();
        deliver(job);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void AlertSender::deliver(const Job& job)
{
    // Desktop alerts go to the tray callback once, without retries; with no callback they are
    // dropped.
    if (job.channel.kind == Channel::Kind::Desktop) {
        if (desktop_)
            desktop_(job.alert, alertText(job.alert));
        return;
    }
    std::string why;
    auto wait = settings_.firstWait;
    for (int attempt = 1; attempt <= settings_.tries; ++attempt) {
        // The post is rebuilt for each try. With the defaults: try, wait 2 s, try, wait 4 s, try,
        // then failed_.
        const auto sent = sendPost(job.channel, makePost(job.channel, job.alert, nowMs()), settings_.limits);
        if (sent)
            return;
        why = sent.error();
        if (attempt == settings_.tries)
            break;
        std::unique_lock lock(mutex_);
        // Only ending_ ends the wait early; then the job is abandoned without calling failed_.
        if (changed_.wait_for(lock, wait, [this] { return ending_; }))
            return;
        wait *= 2;
    }
    if (failed_)
        failed_(job.alert, describe(job.channel), why);
}

}  // namespace desk::watch
