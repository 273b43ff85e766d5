#pragma once
// Fetch: pauses responses of the kinds the desk may capture, asks whether to
// capture each one, reads the body of those it keeps, and lets every paused
// request go on. What to do with a body is the caller's business.
#include <functional>
#include <string>

#include "desk/browser/cdp/cdp_session.h"

namespace desk::cdp {

class FetchInterceptor {
public:
    // decide(url) -> capture? ; deliver(url, body bytes) for kept bodies.
    using Decide = std::function<bool(const std::string& url)>;
    using Deliver = std::function<void(const std::string& url, std::string body)>;

    FetchInterceptor(Session& session, Decide decide, Deliver deliver);
    ~FetchInterceptor();

    // Fetch.enable at the response stage for XHR, Fetch, Script and Document.
    void enable(ReplyCallback done = nullptr);

    // The parameters of Fetch.enable.
    static Json enableParams();

private:
    void paused(const Json& params);

    Session& session_;
    Decide decide_;
    Deliver deliver_;
    int handler_ = 0;
};

}  // namespace desk::cdp
