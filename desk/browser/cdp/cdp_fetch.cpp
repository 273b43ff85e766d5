#include "desk/browser/cdp/cdp_fetch.h"

#include <QByteArray>

namespace desk::cdp {

FetchInterceptor::FetchInterceptor(Session& session, Decide decide, Deliver deliver)
    : session_(session), decide_(std::move(decide)), deliver_(std::move(deliver))
{
}

FetchInterceptor::~FetchInterceptor() { session_.off(handler_); }

Json FetchInterceptor::enableParams()
{
    Json patterns = Json::array();
    for (const char* type : {"XHR", "Fetch", "Script", "Document"})
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", type}, {"requestStage", "Response"}});
    return {{"patterns", patterns}};
}

void FetchInterceptor::enable(ReplyCallback done)
{
    if (!handler_)
        handler_ = session_.on("Fetch.requestPaused", [this](const Json& params, const std::string&) { paused(params); });
    session_.send("Fetch.enable", enableParams(), std::move(done));
}

void FetchInterceptor::paused(const Json& params)
{
    if (!params.contains("requestId") || !params["requestId"].is_string())
        return;
    const std::string requestId = params["requestId"].get<std::string>();
    std::string url;
    if (params.contains("request") && params["request"].contains("url") && params["request"]["url"].is_string())
        url = params["request"]["url"].get<std::string>();
    Session& session = session_;
    auto goOn = [&session, requestId] {
        // At the response stage this lets the response through unchanged.
        session.send("Fetch.continueRequest", {{"requestId", requestId}}, nullptr);
    };
    // Redirects and failed requests have no body to read.
    const bool hasBody = params.contains("responseStatusCode") && !params.contains("responseErrorReason") &&
                         !(params["responseStatusCode"].is_number() &&
                           params["responseStatusCode"].get<int>() >= 300 && params["responseStatusCode"].get<int>() < 400);
    if (!hasBody || !decide_ || !decide_(url)) {
        goOn();
        return;
    }
    Deliver deliver = deliver_;
    session_.send("Fetch.getResponseBody", {{"requestId", requestId}},
                  [goOn, deliver, url](const Reply& reply) {
                      if (reply.ok && reply.result.contains("body") && reply.result["body"].is_string()) {
                          std::string body = reply.result["body"].get<std::string>();
                          if (reply.result.value("base64Encoded", false)) {
                              const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(body));
                              body.assign(raw.constData(), static_cast<std::size_t>(raw.size()));
                          }
                          if (deliver)
                              deliver(url, std::move(body));
                      }
                      goOn();
                  });
}

}  // namespace desk::cdp
