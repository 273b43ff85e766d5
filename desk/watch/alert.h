#pragma once
// One alert of a watch, and the places it goes.
//
// Channels, as the command line and the store write them:
//     desktop              the tray's notification while the desk runs
//     webhook:URL          the generic JSON below, one POST per alert
//     dingtalk:URL[#SECRET] a DingTalk robot (signed when a secret is given)
//     feishu:URL           a Feishu robot
//     wecom:URL            a WeCom robot
//
// The generic JSON:
//     {"event": "changes" | "needs-human" | "run-failed" | "budget",
//      "watch": 3, "platform": "<code>", "kind": "shop" | "keyword", "target": "688000001",
//      "run": {"id": 12, "outcome": "finished", "rows": 4, "started": "2026-12-13T09:30:00+08:00", "ended": "..."},
//      "changes": [{"change": "new" | "gone" | "price" | "sales" | "title", "link": "...", "title": "...",
//                   "old": "6.9", "new": "5.9"}]}
// Robot addresses carry their tokens; they are shown and logged by host only.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/store/store.h"
#include "support/result.h"

namespace desk::watch {

struct Alert {
    // Budget: the run stopped at the platform's daily page budget, as its
    // pacing asks; it is continued the next day, so it is neither a failure
    // nor a call for a human.
    enum class Event { Changes, NeedsHuman, RunFailed, Budget };
    Event event = Event::Changes;
    long long watch = 0;
    std::string platform;       // the platform's code name, as the command line writes it
    std::string platformLabel;  // its name on the window's page, for people
    std::string kind;           // "shop" or "keyword"
    std::string target;
    long long runId = 0;
    std::string outcome;  // the run's outcome name ("finished")
    long long rows = 0;
    std::int64_t startedMs = 0, endedMs = 0;  // ms since the epoch
    std::vector<ProductChange> changes;       // only what the watch's rules selected
};

const char* eventName(Alert::Event event);
// What makes two alerts of a watch "the same": the event, the outcome and
// the changes they carry.
std::string fingerprint(const Alert& alert);
// The generic JSON (UTF-8, times in Beijing time).
std::string alertJson(const Alert& alert);
// A few lines for people: robots and the tray.
std::string alertText(const Alert& alert);

struct Channel {
    enum class Kind { Desktop, Webhook, DingTalk, Feishu, WeCom };
    Kind kind = Kind::Desktop;
    std::string url;     // http(s) address, empty for Desktop
    std::string secret;  // DingTalk's signing secret, if any
    bool operator==(const Channel&) const = default;
};

support::Result<Channel> parseChannel(std::string_view text);
// As given (for the store): secrets and tokens included.
std::string toStored(const Channel& channel);
// For people and logs: the kind and the address's host only ("dingtalk:oapi.dingtalk.com").
std::string describe(const Channel& channel);
// The host of an address, or "?" when it has none.
std::string hostOf(std::string_view url);

// What goes over the wire for a robot or webhook channel.
struct Post {
    std::string url;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
// `nowMs` signs DingTalk posts.
Post makePost(const Channel& channel, const Alert& alert, std::int64_t nowMs);
// Whether a 2xx answer of the channel's robot reports success in its body
// (DingTalk and WeCom "errcode", Feishu "code"); the reason when not.
support::Result<void> readAnswer(const Channel& channel, const std::string& body);

}  // namespace desk::watch
