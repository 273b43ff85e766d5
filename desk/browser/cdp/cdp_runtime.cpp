#include "desk/browser/cdp/cdp_runtime.h"

namespace desk::cdp {

std::string completionText(const Reply& reply, bool* ok)
{
    if (ok)
        *ok = false;
    if (!reply.ok || !reply.result.is_object() || reply.result.contains("exceptionDetails"))
        return {};
    const Json& result = reply.result.contains("result") ? reply.result["result"] : Json();
    if (!result.is_object())
        return {};
    if (ok)
        *ok = true;
    if (!result.contains("value"))
        return {};  // undefined, or a value that has no JSON form
    const Json& value = result["value"];
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void evaluate(Session& session, const std::string& script, std::function<void(bool, std::string)> done,
              int timeoutMs)
{
    session.send(
        "Runtime.evaluate",
        {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
        [done = std::move(done)](const Reply& reply) {
            bool ok = false;
            std::string value = completionText(reply, &ok);
            if (done)
                done(ok, std::move(value));
        },
        timeoutMs);
}

void execute(Session& session, const std::string& script)
{
    session.send("Runtime.evaluate", {{"expression", script}, {"userGesture", true}}, nullptr);
}

}  // namespace desk::cdp
