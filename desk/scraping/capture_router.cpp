#include "desk/scraping/capture_router.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "support/json.h"
#include "support/text.h"

namespace desk {

namespace {

bool contains(const std::string& url, const std::string& pattern)
{
    return url.find(pattern) != std::string::npos;
}

}  // namespace

CapturePatterns CapturePatterns::fromConfig()
{
    using namespace config;
    CapturePatterns p;
    const std::string pddMobile = host(kind::pdd_mobile);
    p.p1 = pddMobile + "/proxy/api/search?pdduid=";
    p.p2 = pddMobile + "/proxy/api/api/turing/mall/query_cat_goods?pdduid=";
    p.v1 = pddMobile + "/psnl_verification.html?VerifyAuthToken=";
    p.a1 = "https://" + host(kind::a1688_search_data) + "/data/ajax/get_premium_offer_list.json";
    p.a2 = "https://" + host(kind::a1688_h5) + "/h5/mtop.1688.shop.data.get/1.0/?jsv=";
    p.v2 = "." + host(kind::a1688_main_domain) + "/page/offerlist.htm/_____tmd_____/report?x5secdata=";
    p.t1 = "https://" + host(kind::taobao_search) + "/search?data-key=s&data-value=";
    p.t2 = host(kind::taobao_h5) + "/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=";
    return p;
}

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
{
}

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
    // Patterns are built per call so a changed host map applies at once.
    const CapturePatterns p = CapturePatterns::fromConfig();
    // The body is read for the run going now, and only for that one.
    auto forRun = [&](PlatformState& state) {
        if (!requestId.empty())
            captures_->add(requestId, state, desk_);
        return 1;
    };
    const bool pddRunning = desk_.pdd().running.load() == 1;
    if (contains(url, p.p1) && pddRunning)
        return forRun(desk_.pdd());
    if (contains(url, p.p2) && pddRunning)
        return forRun(desk_.pdd());
    if (contains(url, p.v1))
        desk_.verification_pending.raise(Platform::Pdd);
    const bool running1688 = desk_.a1688().running.load() == 1;
    if (contains(url, p.a1) && running1688)
        return forRun(desk_.a1688());
    if (contains(url, p.a2) && running1688)
        return forRun(desk_.a1688());
    if (contains(url, p.v2))
        desk_.verification_pending.raise(Platform::A1688);
    if (contains(url, p.t1))
        return 1;
    if (contains(url, p.t2) && desk_.taobao().running.load() == 1)
        return forRun(desk_.taobao());
    return 0;
}

std::string CaptureRouter::rewrap_premium_offer_list(const std::string& body)
{
    const std::string inner = support::textBetween(body, "({\"data\":{", "})");
    std::string json = "{\"data\":{" + inner + "}";
    support::JsonDocument document(support::TextEncoding::Utf8);
    if (!document.parse(json))
        return {};
    return json;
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
    const CapturePatterns p = CapturePatterns::fromConfig();
    // Flags are read again now: a body captured during a run that has since
    // been stopped is dropped.
    const bool pddRunning = desk.pdd().running.load() == 1;
    const bool taobaoRunning = desk.taobao().running.load() == 1;
    const bool running1688 = desk.a1688().running.load() == 1;

    const bool isA1 = contains(url, p.a1) && running1688;
    const bool isA2 = !isA1 && contains(url, p.a2) && running1688;
    const bool isT1 = contains(url, p.t1);
    const bool isT = !isA1 && !isA2 && (isT1 || (contains(url, p.t2) && taobaoRunning));
    const bool isP2 = !isA1 && !isA2 && !isT && contains(url, p.p2) && pddRunning;
    const bool isP1 = !isA1 && !isA2 && !isT && !isP2 && contains(url, p.p1) && pddRunning;
    if (!(isA1 || isA2 || isT || isP2 || isP1))
        return;
    // A request of a run's address with no capture on record was captured
    // for a run that is over (its record went with the run). T1 is captured
    // with or without a run, so it has none.
    if (!delivery.requestId.empty() && found == Captures::Found::None && !(isT && isT1))
        return;

    // Product text stays UTF-8 all the way to the table; only broken bytes
    // are replaced (U+FFFD) here, so one bad character never costs the row.
    std::string_view received = delivery.body;
    if (received.starts_with("\xEF\xBB\xBF"))
        received.remove_prefix(3);
    const std::string body = support::repairUtf8(received);
    if (isA1) {
        std::string json = rewrap_premium_offer_list(body);
        if (!json.empty() && receivers.a1688)
            receivers.a1688(0, json);
    } else if (isA2) {
        if (receivers.a1688)
            receivers.a1688(1, body);
    } else if (isT) {
        if (receivers.taobao)
            receivers.taobao(isT1 ? 1 : 0, body);
    } else if (isP2) {
        if (receivers.pdd)
            receivers.pdd(1, body);
    } else if (receivers.pdd) {
        receivers.pdd(0, body);
    }
}

}  // namespace desk
