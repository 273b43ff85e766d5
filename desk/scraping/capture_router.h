#pragma once
// Which data responses the browsers capture, the verification pages they
// watch for, and where a captured body goes. The readers are the platform
// scrapers' read_data_response(kind, body), plugged in as callbacks.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>

namespace desk {

struct DeskState;

// The eight URL patterns, built from the configured hosts. Each is a plain,
// case-sensitive substring of the request's full URL.
struct CapturePatterns {
    std::string p1;  // Pinduoduo search
    std::string p2;  // Pinduoduo shop goods
    std::string v1;  // Pinduoduo verification page
    std::string a1;  // 1688 premium offer list (script callback)
    std::string a2;  // 1688 shop data
    std::string v2;  // 1688 verification report
    std::string t1;  // Taobao search paging
    std::string t2;  // Taobao recommendation

    static CapturePatterns fromConfig();
};

// The readers a captured body is routed to; each is called with the kind and
// the body in UTF-8 (ill-formed bytes replaced), on the delivery thread. An empty callback drops the body.
struct CaptureReceivers {
    std::function<void(int kind, const std::string& body)> pdd;     // PddScraper::read_data_response
    std::function<void(int kind, const std::string& body)> taobao;  // TaobaoScraper::read_data_response
    std::function<void(int kind, const std::string& body)> a1688;   // Scraper1688::read_data_response
};

class CaptureRouter {
public:
    CaptureRouter(DeskState& desk, CaptureReceivers receivers);
    ~CaptureRouter();
    CaptureRouter(const CaptureRouter&) = delete;
    CaptureRouter& operator=(const CaptureRouter&) = delete;

    // OnCaptureRequest: 1 to capture the response of url, else 0. Sets
    // verification_pending on the verification addresses, run or no run.
    // requestId is the module's name for the request; a capture made for a
    // run is kept under it until its body comes or its run is over.
    // Any thread; quick.
    int on_capture_request(const std::string& url, const std::string& requestId = {});

    // OnCapturedResponse: repairs ill-formed UTF-8 in the body and hands it to
    // the reader that wants it now (the run flags are tested again here). A
    // body captured for a run that has since been stopped is dropped, also
    // when another run of the platform has started meanwhile: the body is
    // matched to its own capture by requestId, never by its address, so a
    // capture whose body never came does not take the next run's. Without a
    // requestId only the run flags decide.
    // Runs on the module's delivery thread; a reader may take its time.
    // Called on the GUI thread it hands the body to a delivery thread of its
    // own (in arrival order) and returns at once.
    void on_captured_response(const std::string& url, const std::string& bodyUtf8, const std::string& requestId = {});

    // Captures of the runs going now whose bodies have not come yet.
    std::size_t captures_waiting() const;

    // The JSON text handed to the 1688 reader for a premium offer list body
    // (UTF-8), or empty when the callback text does not re-wrap to valid JSON.
    static std::string rewrap_premium_offer_list(const std::string& body);

    struct DeliveryQueue;

    // Captures decided for a run and not yet delivered, by request.
    struct Captures;

private:
    struct Delivery {
        std::string url, body, requestId;
    };
    static void deliver(DeskState& desk, const CaptureReceivers& receivers, Captures& captures,
                        const Delivery& delivery);

    DeskState& desk_;
    std::shared_ptr<Captures> captures_;
    CaptureReceivers receivers_;
    std::shared_ptr<DeliveryQueue> queue_;
    std::thread deliveryThread_;  // started with the first body handed over on the GUI thread
};

}  // namespace desk
