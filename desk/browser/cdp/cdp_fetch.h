#pragma once
// Fetch and Network: asks the capture decision for every request the page
// makes and every redirect it follows (the Network domain's request events,
// which pause nothing: images, beacons, failed and redirected requests
// included), pauses only responses of the kinds whose bodies may be read,
// reads the body of those kept, and lets every paused request go on. What
// the decision does besides answering, and what to do with a body, is the
// caller's business.
//
// A body longer than the limit given is not read when the response's own
// headers announce its length (Content-Length, all the agent knows of the
// body before it is read; the Network domain's encodedDataLength only comes
// once the request has gone on), and is not delivered when it turns out
// longer once read (no length announced, or a compressed body that grew).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
    // How many bytes that is, without decoding.
    std::uint64_t size() const;
};

class FetchInterceptor {
public:
    // decide(url, requestId) -> capture? ; deliver(url, requestId, body) for
    // kept bodies. The id is the Network domain's id of the request, the
    // same for its redirects and its response.
    using Decide = std::function<bool(const std::string& url, const std::string& requestId)>;
    using Deliver = std::function<void(const std::string& url, const std::string& requestId, CapturedBody body)>;
    // A kept response whose body is longer than the limit: its address, id
    // and announced or found length.
    using TooLarge = std::function<void(const std::string& url, const std::string& requestId, std::uint64_t bytes)>;

    FetchInterceptor(Session& session, Decide decide, Deliver deliver);
    ~FetchInterceptor();

    // Bodies longer than `bytes` are neither read nor delivered; tooLarge is
    // told instead. No limit unless set.
    void limitBodies(std::uint64_t bytes, TooLarge tooLarge);

    // Requests decided for capture whose body is neither delivered nor known
    // to be lost yet (the response still on its way, or its body being
    // read). `changed` gets the change of that count as it happens, and the
    // rest of the count back when the interceptor goes.
    using Awaited = std::function<void(int delta)>;
    void watchAwaited(Awaited changed);
    std::size_t awaited() const { return awaited_.size(); }

    // Network.enable, then Fetch.enable at the response stage for XHR,
    // Fetch, Script and Document; `done` gets the Fetch.enable reply.
    void enable(ReplyCallback done = nullptr);

    // The parameters of Fetch.enable and Network.enable.
    static Json enableParams();
    static Json networkEnableParams();
    static bool pausedKind(const std::string& resourceType);
    // The body length a paused response's headers announce, if any.
    static std::optional<std::uint64_t> announcedLength(const Json& responseHeaders);

private:
    void paused(const Json& params);
    void requestSent(const Json& params);
    void requestEnded(const Json& params);
    void await(const std::string& requestId);
    void settle(const std::string& requestId);

    // Decisions taken at request time for requests that will pause, so each
    // request is decided once: request id -> (URL, capture?).
    std::map<std::string, std::pair<std::string, bool>> decided_;
    static constexpr std::size_t kDecidedLimit = 4096;
    // Request ids whose capture is still awaited (see awaited()).
    std::set<std::string> awaited_;
    Awaited awaitedChanged_;

    Session& session_;
    // Replies may come after the interceptor (and its session) went.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Decide decide_;
    Deliver deliver_;
    std::optional<std::uint64_t> bodyLimit_;
    TooLarge tooLarge_;
    int handler_ = 0;
    int sentHandler_ = 0, finishedHandler_ = 0, failedHandler_ = 0;
};

}  // namespace desk::cdp
