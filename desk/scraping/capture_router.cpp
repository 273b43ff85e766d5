#include "desk/scraping/capture_router.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "desk/core/desk_state.h"
#include "support/text.h"

namespace desk {

namespace {

bool contains(const std::string& url, const std::string& pattern) { return url.find(pattern) != std::string::npos; }

}  // namespace

// Bodies handed over on the GUI thread, read one after another on a thread
// of their own. The router's destructor closes the queue, drops the bodies
// not yet read and joins the thread once the body being read is done.
struct CaptureRouter::DeliveryQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Delivery> items;
    bool closed = false;
    bool started = false;
};

// A request whose response was captured for a run is kept here, under the
// module's id for that request, until its body comes. Some never come (the
// request was aborted or failed, the page went away): those go once their
// run is over, and until then cannot be mistaken for another request's.
struct CaptureRouter::Captures {
    struct Capture {
        std::string requestId;
        Platform platform;
        unsigned run;
    };
    // Beyond it the oldest go first: only requests of the runs going now
    // are kept, and a page has few of those in flight.
    static constexpr std::size_t kLimit = 4096;

    enum class Found { OfRunGoingNow, OfEndedRun, None };

    mutable std::mutex mutex;
    std::deque<Capture> list;

    void add(const std::string& requestId, PlatformState& state, DeskState& desk)
    {
        std::lock_guard lock(mutex);
        expire(desk);
        // A redirect is decided again under the same id: the later decision holds.
        std::erase_if(list, [&](const Capture& c) { return c.requestId == requestId; });
        list.push_back({requestId, state.platform, state.run_number.load()});
        if (list.size() > kLimit)
            list.pop_front();
    }
    // Takes the capture of the request out of the list.
    Found take(const std::string& requestId, DeskState& desk)
    {
        std::lock_guard lock(mutex);
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->requestId != requestId)
                continue;
            const bool going = desk.of(it->platform).run_number.load() == it->run;
            list.erase(it);
            return going ? Found::OfRunGoingNow : Found::OfEndedRun;
        }
        return Found::None;
    }
    std::size_t waiting(DeskState& desk)
    {
        std::lock_guard lock(mutex);
        expire(desk);
        return list.size();
    }

private:
    // A run is over once the next one of its platform has started.
    void expire(DeskState& desk)
    {
        std::erase_if(list, [&](const Capture& c) { return desk.of(c.platform).run_number.load() != c.run; });
    }
};

CaptureRouter::CaptureRouter(DeskState& desk, CaptureReceivers receivers)
    : desk_(desk),
      captures_(std::make_shared<Captures>()),
      receivers_(std::move(receivers)),
      queue_(std::make_shared<DeliveryQueue>())
{}

CaptureRouter::~CaptureRouter()
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        queue_->items.clear();
        queue_->cv.notify_all();
    }
    // A body being read is read to its end; nothing outlives the router.
    if (deliveryThread_.joinable())
        deliveryThread_.join();
}

int CaptureRouter::on_capture_request(const std::string& url, const std::string& requestId)
{
    // The rules build their patterns per call, so a changed host map applies at once.
    for (const auto& info : platform_infos()) {
        PlatformState& state = desk_.of(info.platform);
        switch (info.captureRequest(url, state.running.load() == 1)) {
        case CaptureAnswer::ForRun:
            // The body is read for the run going now, and only for that one.
            if (!requestId.empty())
                captures_->add(requestId, state, desk_);
            return 1;
        case CaptureAnswer::Always: return 1;
        case CaptureAnswer::Verification: desk_.verification_pending.raise(info.platform); break;
        case CaptureAnswer::None: break;
        }
    }
    return 0;
}

std::size_t CaptureRouter::captures_waiting() const { return captures_->waiting(desk_); }

void CaptureRouter::on_captured_response(const std::string& url, const std::string& bodyUtf8,
                                         const std::string& requestId)
{
    const auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        deliver(desk_, receivers_, *captures_, {url, bodyUtf8, requestId});
        return;
    }
    std::lock_guard lock(queue_->mutex);
    queue_->items.push_back({url, bodyUtf8, requestId});
    queue_->cv.notify_one();
    if (queue_->started)
        return;
    queue_->started = true;
    deliveryThread_ = std::thread([&desk = desk_, receivers = receivers_, captures = captures_, queue = queue_] {
        for (;;) {
            std::unique_lock lock(queue->mutex);
            queue->cv.wait(lock, [&] { return queue->closed || !queue->items.empty(); });
            if (queue->closed)
                return;
            Delivery d = std::move(queue->items.front());
            queue->items.pop_front();
            lock.unlock();
            deliver(desk, receivers, *captures, d);
        }
    });
}

void CaptureRouter::deliver(DeskState& desk, const CaptureReceivers& receivers, Captures& captures,
                            const Delivery& delivery)
{
    const std::string& url = delivery.url;
    // A body that waited while its run was stopped and another started
    // belongs to the earlier run: it could end the new one or file the old
    // shop's goods under the new one.
    Captures::Found found = Captures::Found::None;
    if (!delivery.requestId.empty()) {
        found = captures.take(delivery.requestId, desk);
        if (found == Captures::Found::OfEndedRun)
            return;
    }
    // Flags are read again now: a body captured during a run that has since
    // been stopped is dropped.
    for (const auto& info : platform_infos()) {
        bool always = false;
        const int kind = info.readerKind(url, desk.of(info.platform).running.load() == 1, always);
        if (kind < 0)
            continue;
        // A request of a run's address with no capture on record was captured
        // for a run that is over (its record went with the run). A body read
        // with or without a run has none.
        if (!delivery.requestId.empty() && found == Captures::Found::None && !always)
            return;

        // Product text stays UTF-8 all the way to the table; only broken bytes
        // are replaced (U+FFFD) here, so one bad character never costs the row.
        std::string_view received = delivery.body;
        if (received.starts_with("\xEF\xBB\xBF"))
            received.remove_prefix(3);
        std::string body = support::repairUtf8(received);
        if (info.bodyForReader) {
            body = info.bodyForReader(kind, body);
            if (body.empty())
                return;
        }
        const auto reader = receivers.find(info.platform);
        if (reader != receivers.end() && reader->second) {
            desk.of(info.platform).responses_read.fetch_add(1);
            reader->second(kind, body);
        }
        return;
    }
}

}  // namespace desk
