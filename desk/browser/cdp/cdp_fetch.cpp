/*
 * Captures response bodies of chosen requests through the Fetch and Network domains. enable
 * registers the event handlers and pauses XHR, Fetch, Script and Document responses. requestSent
 * stores decide's answer per Network request id; paused uses it or asks decide again, skips bodies
 * ruled out by status or size, reads the body with Fetch.getResponseBody, hands it to deliver or
 * tooLarge, then lets the response go on. The awaited set holds captures still expected and
 * reports each change as a step to awaitedChanged_. Weak copies of alive_ let late replies see the
 * interceptor is gone.
 */
#include "desk/browser/cdp/cdp_fetch.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace desk::cdp {

std::string CapturedBody::bytes() &&
{
    // Plain text is moved out, so the body is used up either way.
    if (!base64)
        return std::move(text);
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(text));
    // Copied byte for byte by size, so zero bytes inside the body are kept.
    return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
}

std::uint64_t CapturedBody::size() const
{
    if (!base64)
        return text.size();
    // Counts up to two trailing '=' so the decoded size comes without decoding: 8 characters
    // ending in "==" give 8/4*3 - 2 = 4 bytes.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it)
        ++padding;
    // The min keeps the subtraction from wrapping; a text shorter than four characters counts as 0
    // bytes.
    return text.size() / 4 * 3 - std::min<std::size_t>(padding, text.size() / 4 * 3);
}

FetchInterceptor::FetchInterceptor(Session& session, Decide decide, Deliver deliver)
    : session_(session), decide_(std::move(decide)), deliver_(std::move(deliver))
{}

FetchInterceptor::~FetchInterceptor()
{
    // Removes the four event handlers so no event reaches this object after it is gone.
    for (int id : {handler_, sentHandler_, finishedHandler_, failedHandler_})
        session_.off(id);
    // Nothing more comes through this session.
    if (awaitedChanged_ && !awaited_.empty())
        awaitedChanged_(-static_cast<int>(awaited_.size()));
}

void FetchInterceptor::watchAwaited(Awaited changed) { awaitedChanged_ = std::move(changed); }

void FetchInterceptor::await(const std::string& requestId)
{
    // Only a new id is reported, so a request awaited twice counts once.
    if (awaited_.insert(requestId).second && awaitedChanged_)
        awaitedChanged_(1);
}

void FetchInterceptor::settle(const std::string& requestId)
{
    // Only an awaited id is reported, so settling twice or settling an unknown id changes nothing.
    if (awaited_.erase(requestId) && awaitedChanged_)
        awaitedChanged_(-1);
}

void FetchInterceptor::limitBodies(std::uint64_t bytes, TooLarge tooLarge)
{
    bodyLimit_ = bytes;
    tooLarge_ = std::move(tooLarge);
}

namespace {
// enableParams and requestSent use this same list, so decisions are stored only for kinds that
// pause.
constexpr const char* kPausedKinds[] = {"XHR", "Fetch", "Script", "Document"};

// Compares with "content-length" ignoring ASCII case: "Content-Length" matches.
bool namedContentLength(const std::string& name)
{
    static const std::string wanted = "content-length";
    if (name.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i])
            return false;
    return true;
}
}  // namespace

std::optional<std::uint64_t> FetchInterceptor::announcedLength(const Json& responseHeaders)
{
    if (!responseHeaders.is_array())
        return std::nullopt;
    for (const Json& header : responseHeaders) {
        if (!header.is_object() || !header.contains("name") || !header["name"].is_string() ||
            !header.contains("value") || !header["value"].is_string() ||
            !namedContentLength(header["name"].get<std::string>()))
            continue;
        const std::string value = header["value"].get<std::string>();
        // Spaces and tabs around the value are trimmed; an all-blank value ends the search with no
        // length.
        std::size_t begin = value.find_first_not_of(" \t");
        std::size_t end = value.find_last_not_of(" \t");
        if (begin == std::string::npos)
            return std::nullopt;
        std::uint64_t length = 0;
        // Only digits parse, so trailing text fails the check below: " 12 " gives 12, "12a" gives
        // none.
        const auto [rest, error] = std::from_chars(value.data() + begin, value.data() + end + 1, length);
        if (error == std::errc::result_out_of_range)
            return UINT64_MAX;  // more than anyone reads
        if (error != std::errc() || rest != value.data() + end + 1)
            return std::nullopt;
        return length;
    }
    // Without a usable Content-Length the limit is checked only after the body is read.
    return std::nullopt;
}

bool FetchInterceptor::pausedKind(const std::string& resourceType)
{
    for (const char* kind : kPausedKinds)
        if (resourceType == kind)
            return true;
    return false;
}

Json FetchInterceptor::enableParams()
{
    Json patterns = Json::array();
    for (const char* type : kPausedKinds)
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", type}, {"requestStage", "Response"}});
    return {{"patterns", patterns}};
}

Json FetchInterceptor::networkEnableParams()
{
    // Only the request events are wanted: keep the agent's copies of
    // response bodies small.
    return {{"maxTotalBufferSize", 1024 * 1024}, {"maxResourceBufferSize", 256 * 1024}};
}

void FetchInterceptor::enable(ReplyCallback done)
{
    // Handlers are registered once; calling enable again only resends the two enable commands.
    if (!handler_) {
        handler_ =
            session_.on("Fetch.requestPaused", [this](const Json& params, const std::string&) { paused(params); });
        sentHandler_ = session_.on("Network.requestWillBeSent",
                                   [this](const Json& params, const std::string&) { requestSent(params); });
        finishedHandler_ = session_.on("Network.loadingFinished",
                                       [this](const Json& params, const std::string&) { requestEnded(params); });
        failedHandler_ = session_.on("Network.loadingFailed",
                                     [this](const Json& params, const std::string&) { requestEnded(params); });
    }
    // Network.enable goes first and nobody waits for its reply; only Fetch.enable's reply reaches
    // done.
    session_.send("Network.enable", networkEnableParams(), nullptr);
    session_.send("Fetch.enable", enableParams(), std::move(done));
}

void FetchInterceptor::requestSent(const Json& params)
{
    // Sent once per request and once more per redirect, with the address
    // the request goes to now.
    if (!params.is_object() || !params.contains("request") || !params["request"].is_object())
        return;
    const Json& request = params["request"];
    if (!request.contains("url") || !request["url"].is_string())
        return;
    std::string url = request["url"].get<std::string>();
    const std::string requestId =
        params.contains("requestId") && params["requestId"].is_string() ? params["requestId"].get<std::string>() : "";
    // decide runs for every request with a URL, even ones then dropped for having no id or a kind
    // that does not pause.
    const bool capture = decide_ && decide_(url, requestId);
    if (requestId.empty() || !pausedKind(params.value("type", "")))
        return;
    if (decided_.size() >= kDecidedLimit) {
        // Only requests that never ended: decided again when they pause.
        decided_.clear();
        // Every awaited id is settled with the cleared table, so the awaited count drops to zero.
        while (!awaited_.empty())
            settle(*awaited_.begin());
    }
    // Stored with its URL so paused can tell whether this decision still matches.
    decided_[requestId] = {std::move(url), capture};
    // A redirect decided again may no longer be wanted.
    if (capture)
        await(requestId);
    else
        settle(requestId);
}

void FetchInterceptor::requestEnded(const Json& params)
{
    if (params.is_object() && params.contains("requestId") && params["requestId"].is_string()) {
        const std::string requestId = params["requestId"].get<std::string>();
        // The stored decision goes with the request, so the table keeps only requests still in
        // flight.
        decided_.erase(requestId);
        // A body being read ends with its reply; the request only ends after it.
        settle(requestId);
    }
}

void FetchInterceptor::paused(const Json& params)
{
    if (!params.contains("requestId") || !params["requestId"].is_string())
        return;
    const std::string requestId = params["requestId"].get<std::string>();
    std::string url;
    if (params.contains("request") && params["request"].contains("url") && params["request"]["url"].is_string())
        url = params["request"]["url"].get<std::string>();
    // goOn holds the session by pointer and alive weakly instead of this, and sends nothing once
    // alive has expired.
    Session* session = &session_;
    std::weak_ptr<bool> alive = alive_;
    auto goOn = [session, alive, requestId] {
        // At the response stage this lets the response through unchanged.
        if (!alive.expired())
            session->send("Fetch.continueRequest", {{"requestId", requestId}}, nullptr);
    };
    // Redirects and failed requests have no body to read.
    const bool hasBody = params.contains("responseStatusCode") && !params.contains("responseErrorReason") &&
                         !(params["responseStatusCode"].is_number() && params["responseStatusCode"].get<int>() >= 300 &&
                           params["responseStatusCode"].get<int>() < 400);
    // The request as the decision and the delivery know it: its Network id,
    // or the pause's own when the agent gives none.
    const std::string networkId =
        params.contains("networkId") && params["networkId"].is_string() ? params["networkId"].get<std::string>() : "";
    // A pause with networkId "7" and requestId "interception-1" awaits, settles and delivers as
    // "7", the id requestSent used; the body is still read with the pause's own requestId.
    const std::string captureId = networkId.empty() ? requestId : networkId;
    // Decided when the request went out, unless that was not seen.
    auto known = networkId.empty() ? decided_.end() : decided_.find(networkId);
    std::optional<bool> decided;
    if (known != decided_.end()) {
        // A stored decision made for another URL is not used, and decide is asked again below.
        if (known->second.first == url)
            decided = known->second.second;
        // Erased either way, so a stored decision serves one pause only.
        decided_.erase(known);
    }
    // A request not captured is settled in case requestSent awaited it, then let through.
    if (!hasBody || !(decided ? *decided : decide_ && decide_(url, captureId))) {
        settle(captureId);
        goOn();
        return;
    }
    // The limit and tooLarge are copied now, so a later limitBodies call does not change the
    // checks for this body.
    const std::optional<std::uint64_t> limit = bodyLimit_;
    TooLarge tooLarge = tooLarge_;
    if (limit) {
        const auto announced = announcedLength(params.contains("responseHeaders") ? params["responseHeaders"] : Json());
        // With a limit of 1000, a Content-Length of 5000 reports 5000 to tooLarge and the body is
        // never read.
        if (announced && *announced > *limit) {
            if (tooLarge)
                tooLarge(url, captureId, *announced);
            settle(captureId);
            goOn();
            return;
        }
    }
    // Awaited until its body is handed on (or turns out not to come).
    await(captureId);
    // Copied so the reply uses the deliver set at pause time.
    Deliver deliver = deliver_;
    session_.send("Fetch.getResponseBody", {{"requestId", requestId}},
                  [this, goOn, deliver, tooLarge, limit, alive, url, captureId](const support::Result<Json>& reply) {
                      // After destruction nothing is settled or continued; the destructor already
                      // reported the awaited count.
                      if (alive.expired())
                          return;
                      if (reply && reply->contains("body") && (*reply)["body"].is_string()) {
                          CapturedBody body{(*reply)["body"].get<std::string>(), reply->value("base64Encoded", false)};
                          // Checked again because the header may be missing; base64 bodies are
                          // measured by their decoded size.
                          if (limit && body.size() > *limit) {
                              if (tooLarge)
                                  tooLarge(url, captureId, body.size());
                          } else if (deliver) {
                              deliver(url, captureId, std::move(body));
                          }
                      }
                      // Runs for every reply, failed reads and skipped bodies included, so the
                      // awaited count falls and the paused response goes on.
                      settle(captureId);
                      goOn();
                  });
}

}  // namespace desk::cdp
