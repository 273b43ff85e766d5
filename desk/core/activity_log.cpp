#include "desk/core/activity_log.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "config/hosts.h"
#include "desk/core/http_date.h"
#include "support/http.h"
#include "support/text.h"

namespace desk {

namespace {

// GBK bytes of the stamp's literal characters: 年 月 日 时 分 秒.
constexpr const char* kYear = "\xC4\xEA";
constexpr const char* kMonth = "\xD4\xC2";
constexpr const char* kDay = "\xC8\xD5";
constexpr const char* kHour = "\xCA\xB1";
constexpr const char* kMinute = "\xB7\xD6";
constexpr const char* kSecond = "\xC3\xEB";

std::mutex listenersMutex;
std::map<int, LogListener> listeners;
int nextListener = 1;

void tellListeners(const PageState& log, const std::string& line)
{
    std::lock_guard lock(listenersMutex);
    for (const auto& [id, listener] : listeners)
        listener(log, line);
}

struct PendingLine {
    PageState* log;
    std::string message;
};

// One writer thread stamps and appends every line, so no caller ever waits on
// the time source and lines leave in the order they were handed in. Lines
// that queued up while a request was under way share the next stamp.
class LogWriter {
public:
    static LogWriter& instance()
    {
        // Never destroyed: the thread may sit in a request when the process ends.
        static LogWriter* writer = [] {
            auto* w = new LogWriter();
            started().store(w);
            // From now on a page state going away first drops its waiting lines.
            PageState::setDestroyHook(&forget_log_lines);
            return w;
        }();
        return *writer;
    }
    // The writer, if any line was ever handed in.
    static LogWriter* existing() { return started().load(); }

    // A log going away: its waiting lines are dropped (and count as done),
    // and a batch being written to it is waited for.
    void forget(const PageState* log)
    {
        std::unique_lock lock(mutex_);
        const auto before = queue_.size();
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [log](const PendingLine& l) { return l.log == log; }),
                     queue_.end());
        written_ += before - queue_.size();
        done_.notify_all();
        done_.wait(lock, [&] { return std::find(writing_.begin(), writing_.end(), log) == writing_.end(); });
    }

    void post(PageState& log, std::string_view message)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({&log, std::string(message)});
        ++posted_;
        wake_.notify_all();
    }

    void flush()
    {
        std::unique_lock lock(mutex_);
        const auto target = posted_;
        done_.wait(lock, [&] { return written_ >= target; });
    }

private:
    static std::atomic<LogWriter*>& started()
    {
        static std::atomic<LogWriter*> writer{nullptr};
        return writer;
    }

    LogWriter()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        for (;;) {
            std::deque<PendingLine> batch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                batch.swap(queue_);
                for (const auto& line : batch)
                    writing_.push_back(line.log);
            }
            const NetTime now = network_now();
            for (auto& line : batch) {
                const std::string text = format_log_line(now, line.message);
                line.log->appendLog(text);
                tellListeners(*line.log, text);
            }
            {
                std::lock_guard lock(mutex_);
                written_ += batch.size();
                writing_.clear();
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<PendingLine> queue_;
    std::vector<const PageState*> writing_;  // the logs of the batch being written
    unsigned long long posted_ = 0;
    unsigned long long written_ = 0;
};

}  // namespace

NetTime network_now()
{
    int fields[6] = {0, 0, 0, 0, 0, 0};
    const std::string host = config::host(config::kind::time_source);
    if (!host.empty()) {
        std::string headers;
        support::httpRequest("http://" + host + "/", 2, {}, {}, &headers);
        const std::string date = support::textBetween(headers, "Date:", "\r\n");
        parse_http_date(date, fields);
    }
    return china_time(fields);
}

std::string format_log_line(const NetTime& now, std::string_view messageGbk)
{
    std::string line;
    // A moment past the year 9999 (the +8 hours can carry there) has no
    // calendar date: the line then goes without a stamp.
    if (now.year < 100 || now.year > 9999)
        return line + " ->" + std::string(messageGbk) + "\r\n";
    char stamp[128];
    std::snprintf(stamp, sizeof stamp, "%04d%s%d%s%d%s%02d%s%02d%s%02d%s", now.year, kYear, now.month, kMonth, now.day,
                  kDay, now.hour, kHour, now.minute, kMinute, now.second, kSecond);
    line = stamp;
    line += " ->";
    line += messageGbk;
    line += "\r\n";
    return line;
}

void log_line(PageState& log, std::string_view messageGbk) { LogWriter::instance().post(log, messageGbk); }

int listen_to_log_lines(LogListener listener)
{
    std::lock_guard lock(listenersMutex);
    const int id = nextListener++;
    listeners.emplace(id, std::move(listener));
    return id;
}

void stop_listening_to_log_lines(int id)
{
    std::lock_guard lock(listenersMutex);
    listeners.erase(id);
}

void flush_log() { LogWriter::instance().flush(); }

void forget_log_lines(const PageState& log)
{
    if (LogWriter* writer = LogWriter::existing())
        writer->forget(&log);
}

}  // namespace desk
