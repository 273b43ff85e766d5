#pragma once
// Runtime: evaluating scripts in the page.
#include <functional>
#include <string>

#include "desk/browser/cdp/cdp_session.h"

namespace desk::cdp {

// The completion value as text: a string as it is, undefined as empty text,
// anything else as its JSON text. Empty text with ok=false on any failure
// (a thrown exception, a rejected promise, a lost connection).
std::string completionText(const Reply& reply, bool* ok = nullptr);

// Evaluates and waits for promises; UTF-8 in and out.
void evaluate(Session& session, const std::string& script, std::function<void(bool ok, std::string value)> done,
              int timeoutMs = 60000);

// Runs the script without waiting for its value.
void execute(Session& session, const std::string& script);

}  // namespace desk::cdp
