#pragma once
// Runtime: evaluating scripts in the page.
#include <functional>
#include <string>

#include "desk/browser/cdp/cdp_session.h"
#include "support/result.h"

namespace desk::cdp {

// The completion value as text: a string as it is, undefined as empty text,
// anything else as its JSON text. A failure says why: the command's own
// (time-out, lost connection or session), or the script's exception or
// rejected promise.
support::Result<std::string> completionText(const support::Result<Json>& reply);

// Evaluates and waits for promises; UTF-8 in and out.
void evaluate(Session& session, const std::string& script, std::function<void(support::Result<std::string>)> done,
              int timeoutMs = 60000);

// Runs the script without waiting for its value.
void execute(Session& session, const std::string& script);

}  // namespace desk::cdp
