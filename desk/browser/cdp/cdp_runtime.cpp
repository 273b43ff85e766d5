/*
 * Turns the reply to Runtime.evaluate into text or a failure. completionText checks, in order, the
 * command's own failure, a malformed reply, a thrown exception (worded by exceptionText) and a
 * missing result, and only then renders the value. evaluate sends the script with returnByValue
 * and awaitPromise and passes the reply through completionText. execute sends it with no callback,
 * so neither a value nor a failure reaches anyone.
 */
#include "desk/browser/cdp/cdp_runtime.h"

namespace desk::cdp {

namespace {

// The page's words for what went wrong: the exception's description (its
// message and stack), else the agent's summary ("Uncaught").
std::string exceptionText(const Json& details)
{
    if (details.is_object()) {
        if (details.contains("exception") && details["exception"].is_object()) {
            const Json& e = details["exception"];
            if (e.contains("description") && e["description"].is_string())
                return e["description"].get<std::string>();
            // A thrown value without a description is reported as its JSON text, for example a
            // thrown 5 as "5"; a string value is reported as it is.
            if (e.contains("value") && !e["value"].is_null())
                return e["value"].is_string() ? e["value"].get<std::string>()
                                              : e["value"].dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        if (details.contains("text") && details["text"].is_string())
            return details["text"].get<std::string>();
    }
    // When there are neither exception details nor summary text, a fixed word still gives the
    // failure message some text.
    return "exception";
}

}  // namespace

support::Result<std::string> completionText(const support::Result<Json>& reply)
{
    if (!reply)
        return support::failure(reply.error());
    if (!reply->is_object())
        return support::failure("Runtime.evaluate: malformed reply");
    // Any exceptionDetails makes the reply a failure, even if a result is also present.
    if (reply->contains("exceptionDetails"))
        return support::failure("Runtime.evaluate: script threw: " + exceptionText((*reply)["exceptionDetails"]));
    // A reply without a result yields a null Json, which then fails the object check below.
    const Json& result = reply->contains("result") ? (*reply)["result"] : Json();
    if (!result.is_object())
        return support::failure("Runtime.evaluate: no completion value");
    if (!result.contains("value"))
        return std::string();  // undefined, or a value that has no JSON form
    const Json& value = result["value"];
    if (value.is_string())
        return value.get<std::string>();
    // Numbers, booleans, null, arrays and objects become compact JSON, for example {"a":1}. The
    // replace handler substitutes invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void evaluate(Session& session, const std::string& script, std::function<void(support::Result<std::string>)> done,
              int timeoutMs)
{
    session.send(
        "Runtime.evaluate",
        {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
        [done = std::move(done)](const support::Result<Json>& reply) {
            if (done)
                done(completionText(reply));
        },
        timeoutMs);
}

void execute(Session& session, const std::string& script)
{
    // No timeout is passed, so the session's default applies.
    session.send("Runtime.evaluate", {{"expression", script}, {"userGesture", true}}, nullptr);
}

}  // namespace desk::cdp
