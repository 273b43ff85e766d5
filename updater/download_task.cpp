/*
 * Runs one package download on two threads: start() launches a polling thread and a transfer
 * thread, the transfer drives libcurl through the DownloadCallbacks functions, and on_finished()
 * decides the final state. All of status_ is guarded by mutex_, while the received count and the
 * stop flag are atomics the callbacks read without the lock. on_started() fires once, at the end
 * of the first 2xx answer's headers, and the write callback refuses any byte before that point,
 * which aborts the transfer. on_finished() sets finished_, which ends the poll loop, and deletes
 * the file at local_path unless the download ended complete.
 */
#include "updater/download_task.h"

#include "support/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

namespace updater {

// Shared by the libcurl callbacks through their user pointer; it lives on transfer()'s stack, so
// only while curl_easy_perform runs. most comes from package_bound: the smaller of the unpack
// limit and the save folder's free space.
struct DownloadCallbacks {
    DownloadTask* task;
    std::FILE* file;
    std::string path;
    long status = 0;
    bool started = false;
    CURL* curl;
    std::uint64_t most;  // bytes the package may have

    // libcurl calls this for every header line of every answer, redirects included; a line such as
    // "HTTP/1.1 200 OK" sets status to the number after its first space, 200.
    static size_t header(char* data, size_t size, size_t count, void* self_ptr)
    {
        auto* self = static_cast<DownloadCallbacks*>(self_ptr);
        const std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            const auto space = line.find(' ');
            self->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        } else if ((line == "\r\n" || line == "\n") && self->status >= 200 && self->status <= 299 && !self->started) {
            // End of the final answer's headers: the transfer has started.
            curl_off_t length = -1;
            // The length reads -1 when the server announced none, and total is then reported as 0.
            curl_easy_getinfo(self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            self->started = true;
            self->task->on_started(length > 0 ? static_cast<std::int64_t>(length) : 0, self->path);
            // Refused before a byte of it comes; the size stays on show.
            if (length > 0 && static_cast<std::uint64_t>(length) > self->most)
                return 0;
        }
        return size * count;
    }

    static size_t write(char* data, size_t size, size_t count, void* self_ptr)
    {
        auto* self = static_cast<DownloadCallbacks*>(self_ptr);
        // Returning fewer bytes than given makes libcurl end the transfer with an error, so
        // nothing is written after stop() or before the final 2xx answer.
        if (self->task->stop_ || !self->started)
            return 0;
        // Unannounced or longer than announced: cut at the bound.
        if (static_cast<std::uint64_t>(self->task->received_.load()) + size * count > self->most)
            return 0;
        // Reached only while received plus this chunk stays within most: with most 100 and 90
        // received, a 20-byte chunk is refused unwritten. A short fwrite also returns less than
        // given and so fails the transfer.
        const size_t n = std::fwrite(data, 1, size * count, self->file);
        self->task->received_ += static_cast<std::int64_t>(n);
        return n;
    }

    // libcurl calls this even while no data flows, and a nonzero return aborts, so stop() also
    // ends a stalled connection; it runs only because CURLOPT_NOPROGRESS is set to 0.
    static int progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<DownloadCallbacks*>(self_ptr)->task->stop_ ? 1 : 0;
    }
};

namespace {

// Case-insensitive; the length test demands at least one byte after the scheme.
bool is_https(const std::string& url) { return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0; }

// A single path component, so the file stays directly in the save folder.
bool usable_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// Every path of the transfer thread ends in on_finished, which ends the poll loop, so both joins
// return once stop() has aborted the transfer.
DownloadTask::~DownloadTask()
{
    stop();
    if (transfer_thread_.joinable())
        transfer_thread_.join();
    if (poll_thread_.joinable())
        poll_thread_.join();
}

bool DownloadTask::start(const std::string& url, const std::string& save_dir, const std::string& file_name,
                         const UnpackLimits& limits)
{
    // A task runs once: the transfer thread stays joinable until the destructor joins it, so a
    // second start() returns false.
    if (url.empty() || transfer_thread_.joinable())
        return false;
    {
        std::lock_guard lock(mutex_);
        status_ = {};
        status_.state = DownloadStatus::waiting;
    }
    std::string path = save_dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    // Started before the refusal below, since only on_finished ends its loop.
    poll_thread_ = std::thread([this] { poll(); });
    if (!is_https(url) || (!file_name.empty() && !usable_file_name(file_name))) {
        // Refused: a package only ever comes over verified https.
        transfer_thread_ = std::thread([this] { on_finished(0, false); });
        return true;
    }
    // An empty file name selects mkstemp, whose template must end in the six X characters.
    const bool temporary = file_name.empty();
    transfer_thread_ = std::thread([this, url, temporary, limits, dir = save_dir,
                                    p = path + (temporary ? std::string(package_file_prefix) + "XXXXXX" : file_name)] {
        transfer(url, p, temporary, package_bound(limits, dir));
    });
    return true;
}

void DownloadTask::transfer(std::string url, std::string path, bool temporary, std::uint64_t most)
{
    // A new file only: what is already there (the settings, hosts.ini, a
    // program) is never written over by a download.
    int fd = temporary ? ::mkstemp(path.data()) : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // fdopen failing leaves the descriptor open, so it is closed and the new file removed.
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !file) {
        ::close(fd);
        std::remove(path.c_str());
    }
    CURL* curl = file ? curl_easy_init() : nullptr;
    if (!curl) {
        if (file) {
            std::fclose(file);
            std::remove(path.c_str());
        }
        on_finished(0, false);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the transfer so a stop or failure deletes this file in on_finished even
        // when on_started never ran.
        status_.local_path = path;
    }
    DownloadCallbacks cb{this, file, path, 0, false, curl, most};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The package is only ever fetched over verified https.
    support::applyVerifiedTransport(curl, true, 5L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // No byte for five seconds counts as a dead transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, DownloadCallbacks::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &cb);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DownloadCallbacks::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &cb);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, DownloadCallbacks::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cb);
    // Blocks until the transfer ends, fails or is aborted by a callback.
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A failed flush fails the download even when libcurl succeeded.
    const bool flushed = std::fclose(file) == 0;
    if (!cb.started) {
        // Never reached a successful answer: nothing counts as received.
        std::remove(path.c_str());
        on_finished(0, false);
        return;
    }
    on_finished(received_.load(), rc == CURLE_OK && flushed);
}

void DownloadTask::on_started(std::int64_t total, const std::string& path)
{
    std::lock_guard lock(mutex_);
    status_.state = DownloadStatus::receiving;
    status_.total = total;
    status_.local_path = path;
}

void DownloadTask::on_finished(std::int64_t count, bool transport_ok)
{
    // finished_ is set under the lock, so the poll thread, waiting with a predicate, cannot miss
    // it.
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
    status_.downloaded = count;
    // Complete needs a clean transport, no stop, an announced size and exactly that many bytes;
    // with total 0 the download ends failed.
    if (transport_ok && !stop_ && status_.total > 0 && count == status_.total) {
        auto& path = status_.local_path;
        // "pkg.zip;" becomes "pkg.zip" when that name is free; otherwise it stays under the ';'
        // name and still counts complete.
        if (!path.empty() && path.back() == ';') {
            // Renamed only when that name is free: a link fails on an
            // existing file where a rename would replace it.
            const std::string plain = path.substr(0, path.size() - 1);
            if (::link(path.c_str(), plain.c_str()) == 0) {
                ::unlink(path.c_str());
                path = plain;
            }
        }
        status_.state = DownloadStatus::complete;
    } else {
        status_.state = DownloadStatus::failed;
        if (!status_.local_path.empty())
            std::remove(status_.local_path.c_str());
    }
}

void DownloadTask::poll()
{
    std::unique_lock lock(mutex_);
    std::int64_t last = 0;
    while (!finished_) {
        // Wakes each second or when notified; speed is the bytes received since the previous wake.
        if (wake_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return finished_; }))
            break;
        const std::int64_t now = received_.load();
        status_.speed = now - last;
        status_.downloaded = now;
        last = now;
    }
}

DownloadStatus DownloadTask::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

// Only sets the flag; the callbacks see it, and on_finished then marks the download failed and
// deletes its file.
void DownloadTask::stop() { stop_ = true; }

}  // namespace updater
