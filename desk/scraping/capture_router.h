#pragma once
// Which data responses the browsers capture, the verification pages they
// watch for, and where a captured body goes. The rules are the platforms'
// (their descriptors' capture rules); the readers are the platform
// scrapers' read_data_response(kind, body), plugged in as callbacks.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>

#include "desk/core/platform.h"

namespace desk {

struct DeskState;

// The reader of a platform's captured bodies: called with the kind (the
// platform's readerKind) and the body in UTF-8 (ill-formed bytes replaced),
// on the delivery thread.
using CaptureReader = std::function<void(int kind, const std::string& body)>;
// The readers by platform; a platform without one (or with an empty one)
// drops its bodies.
using CaptureReceivers = std::map<Platform, CaptureReader>;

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
