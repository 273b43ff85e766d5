#pragma once
// Fetch and Network: asks the capture decision for every request the page
// makes and every redirect it follows (the Network domain's request events,
// which pause nothing: images, beacons, failed and redirected requests
// included), pauses only responses of the kinds whose bodies may be read,
// reads the body of those kept, and lets every paused request go on. What
// the decision does besides answering, and what to do with a body, is the
// caller's business.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desk/browser/cdp/cdp_session.h"

namespace desk::cdp {

// A kept body as the agent sends it: text, or the bytes in base64. Decoding
// is left to whoever takes it, off the thread the replies arrive on.
struct CapturedBody {
    std::string text;
    bool base64 = false;
    // The body's bytes.
    std::string bytes() &&;
};

class FetchInterceptor {
public:
    // decide(url) -> capture? ; deliver(url, body) for kept bodies.
    using Decide = std::function<bool(const std::string& url)>;
    using Deliver = std::function<void(const std::string& url, CapturedBody body)>;

    FetchInterceptor(Session& session, Decide decide, Deliver deliver);
    ~FetchInterceptor();

    // Network.enable, then Fetch.enable at the response stage for XHR,
    // Fetch, Script and Document; `done` gets the Fetch.enable reply.
    void enable(ReplyCallback done = nullptr);

    // The parameters of Fetch.enable and Network.enable.
    static Json enableParams();
    static Json networkEnableParams();
    static bool pausedKind(const std::string& resourceType);

private:
    void paused(const Json& params);
    void requestSent(const Json& params);
    void requestEnded(const Json& params);

    // Decisions taken at request time for requests that will pause, so each
    // request is decided once: request id -> (URL, capture?).
    std::map<std::string, std::pair<std::string, bool>> decided_;
    static constexpr std::size_t kDecidedLimit = 4096;

    Session& session_;
    // Replies may come after the interceptor (and its session) went.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Decide decide_;
    Deliver deliver_;
    int handler_ = 0;
    int sentHandler_ = 0, finishedHandler_ = 0, failedHandler_ = 0;
};

}  // namespace desk::cdp
