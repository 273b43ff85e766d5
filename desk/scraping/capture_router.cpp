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
    std::deque<std::pair<std::string, std::string>> items;
    bool closed = false;
    bool started = false;
};

struct CaptureRouter::Captures {
    struct Capture {
        std::string url;
        Platform platform;
        unsigned run;
    };
    static constexpr std::size_t kLimit = 512;  // the oldest go first beyond it

    std::mutex mutex;
    std::deque<Capture> list;

    void add(const std::string& url, PlatformState& state)
    {
        std::lock_guard lock(mutex);
        list.push_back({url, state.platform, state.run_number.load()});
        if (list.size() > kLimit)
            list.pop_front();
    }
    // True unless the body was captured for a run other than the platform's
    // latest one. The oldest capture of the same address is taken.
    bool ofLatestRun(const std::string& url, DeskState& desk)
    {
        std::lock_guard lock(mutex);
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->url != url)
                continue;
            const bool latest = desk.of(it->platform).run_number.load() == it->run;
            list.erase(it);
            return latest;
        }
        return true;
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

int CaptureRouter::on_capture_request(const std::string& url)
{
    // Patterns are built per call so a changed host map applies at once.
    const CapturePatterns p = CapturePatterns::fromConfig();
    // The body is read for the run going now, and only for that one.
    auto forRun = [&](PlatformState& state) {
        captures_->add(url, state);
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

void CaptureRouter::on_captured_response(const std::string& url, const std::string& bodyUtf8)
{
    const auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        deliver(desk_, receivers_, *captures_, url, bodyUtf8);
        return;
    }
    std::lock_guard lock(queue_->mutex);
    queue_->items.emplace_back(url, bodyUtf8);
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
            auto [u, b] = std::move(queue->items.front());
            queue->items.pop_front();
            lock.unlock();
            deliver(desk, receivers, *captures, u, b);
        }
    });
}

void CaptureRouter::deliver(DeskState& desk, const CaptureReceivers& receivers, Captures& captures,
                            const std::string& url, const std::string& bodyUtf8)
{
    // A body that waited while its run was stopped and another started
    // belongs to the earlier run: it could end the new one or file the old
    // shop's goods under the new one.
    if (!captures.ofLatestRun(url, desk))
        return;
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

    // Product text stays UTF-8 all the way to the table; only broken bytes
    // are replaced (U+FFFD) here, so one bad character never costs the row.
    std::string_view received = bodyUtf8;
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
