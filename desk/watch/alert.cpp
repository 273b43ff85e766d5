#include "desk/watch/alert.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

#include "desk/core/http_date.h"
#include "support/text.h"

namespace desk::watch {
namespace {

using Json = nlohmann::json;

const char* changeName(ProductChange::Kind kind)
{
    switch (kind) {
    case ProductChange::Kind::New: return "new";
    case ProductChange::Kind::Gone: return "gone";
    case ProductChange::Kind::PriceChanged: return "price";
    case ProductChange::Kind::SalesChanged: return "sales";
    }
    return "";
}

const char* changeLabel(ProductChange::Kind kind)
{
    switch (kind) {
    case ProductChange::Kind::New: return "新品";
    case ProductChange::Kind::Gone: return "下架";
    case ProductChange::Kind::PriceChanged: return "价格变化";
    case ProductChange::Kind::SalesChanged: return "销量变化";
    }
    return "";
}

std::string hmacSha256Base64(const std::string& key, const std::string& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    return support::base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool isHttpAddress(std::string_view url)
{
    std::string lower(url.substr(0, 8));
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool scheme = lower.starts_with("http://") || lower.starts_with("https://");
    return scheme && hostOf(url) != "?";
}

}  // namespace

const char* eventName(Alert::Event event)
{
    switch (event) {
    case Alert::Event::Changes: return "changes";
    case Alert::Event::NeedsHuman: return "needs-human";
    case Alert::Event::RunFailed: return "run-failed";
    case Alert::Event::Budget: return "budget";
    }
    return "";
}

std::string fingerprint(const Alert& a)
{
    std::string key = std::string(eventName(a.event)) + "|" + a.outcome;
    for (const auto& c : a.changes)
        key += "|" + std::to_string(static_cast<int>(c.kind)) + c.link + "\x1f" + c.oldValue + "\x1f" + c.newValue;
    return key;
}

std::string alertJson(const Alert& a)
{
    Json changes = Json::array();
    for (const auto& c : a.changes) {
        Json item{{"change", changeName(c.kind)}, {"link", c.link}, {"title", c.title}};
        if (c.kind == ProductChange::Kind::PriceChanged || c.kind == ProductChange::Kind::SalesChanged) {
            item["old"] = c.oldValue;
            item["new"] = c.newValue;
        }
        changes.push_back(std::move(item));
    }
    const Json body{{"event", eventName(a.event)},
                    {"watch", a.watch},
                    {"platform", a.platform},
                    {"kind", a.kind},
                    {"target", a.target},
                    {"run",
                     {{"id", a.runId},
                      {"outcome", a.outcome},
                      {"rows", a.rows},
                      {"started", iso_china_time(a.startedMs)},
                      {"ended", iso_china_time(a.endedMs)}}},
                    {"changes", std::move(changes)}};
    // Product text keeps every character; a broken sequence from a page
    // must not make the whole alert unsendable.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string alertText(const Alert& a)
{
    std::string head = "监视 #" + std::to_string(a.watch) + " " + a.platformLabel + " " +
                       (a.kind == "shop" ? "店铺 " : "关键词 ") + a.target;
    std::string text;
    switch (a.event) {
    case Alert::Event::Changes: text = head + "：" + std::to_string(a.changes.size()) + " 项变化"; break;
    case Alert::Event::NeedsHuman: text = head + "：需要人工处理（" + a.outcome + "）"; break;
    case Alert::Event::RunFailed: text = head + "：采集未完成（" + a.outcome + "）"; break;
    case Alert::Event::Budget: text = head + "：今日翻页已达上限，采集暂停，明日继续"; break;
    }
    text += "\n采集 #" + std::to_string(a.runId) + "，" + std::to_string(a.rows) + " 条，" + iso_china_time(a.endedMs);
    const std::size_t shown = 20;
    for (std::size_t i = 0; i < a.changes.size() && i < shown; ++i) {
        const auto& c = a.changes[i];
        text += "\n" + std::string(changeLabel(c.kind)) + " " + c.title;
        if (!c.oldValue.empty() || !c.newValue.empty())
            text += " " + c.oldValue + " → " + c.newValue;
        text += " " + c.link;
    }
    if (a.changes.size() > shown)
        text += "\n……共 " + std::to_string(a.changes.size()) + " 项";
    return support::repairUtf8(text);
}

std::string hostOf(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return "?";
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);  // never show credentials
    if (rest.empty())
        return "?";
    return std::string(rest);
}

support::Result<Channel> parseChannel(std::string_view text)
{
    Channel channel;
    if (text == "desktop")
        return channel;
    const auto colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    std::string_view url = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (kind == "webhook")
        channel.kind = Channel::Kind::Webhook;
    else if (kind == "dingtalk")
        channel.kind = Channel::Kind::DingTalk;
    else if (kind == "feishu")
        channel.kind = Channel::Kind::Feishu;
    else if (kind == "wecom")
        channel.kind = Channel::Kind::WeCom;
    else {
        // Only a plain word is repeated: a mistyped address may hold a token.
        const bool word = !kind.empty() && kind.size() <= 16 && std::all_of(kind.begin(), kind.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c));
        });
        return support::failure("unknown channel" + (word ? " \"" + std::string(kind) + "\"" : std::string()) +
                                "; the channels are desktop, webhook:URL, dingtalk:URL[#SECRET], feishu:URL, "
                                "wecom:URL");
    }
    if (channel.kind == Channel::Kind::DingTalk) {
        if (const auto hash = url.rfind('#'); hash != std::string_view::npos) {
            channel.secret = std::string(url.substr(hash + 1));
            url = url.substr(0, hash);
            if (channel.secret.empty())
                return support::failure("the DingTalk channel has an empty secret after #");
        }
    }
    if (!isHttpAddress(url))
        return support::failure("the " + std::string(kind) + " channel needs an http:// or https:// address, not \"" +
                                (url.empty() ? std::string() : hostOf(url)) + "\"");
    channel.url = std::string(url);
    return channel;
}

std::string toStored(const Channel& c)
{
    switch (c.kind) {
    case Channel::Kind::Desktop: return "desktop";
    case Channel::Kind::Webhook: return "webhook:" + c.url;
    case Channel::Kind::DingTalk: return "dingtalk:" + c.url + (c.secret.empty() ? "" : "#" + c.secret);
    case Channel::Kind::Feishu: return "feishu:" + c.url;
    case Channel::Kind::WeCom: return "wecom:" + c.url;
    }
    return {};
}

std::string describe(const Channel& c)
{
    switch (c.kind) {
    case Channel::Kind::Desktop: return "desktop";
    case Channel::Kind::Webhook: return "webhook:" + hostOf(c.url);
    case Channel::Kind::DingTalk: return "dingtalk:" + hostOf(c.url);
    case Channel::Kind::Feishu: return "feishu:" + hostOf(c.url);
    case Channel::Kind::WeCom: return "wecom:" + hostOf(c.url);
    }
    return {};
}

Post makePost(const Channel& c, const Alert& a, std::int64_t nowMs)
{
    Post post;
    post.url = c.url;
    post.headers.emplace_back("Content-Type", "application/json");
    const std::string text = alertText(a);
    switch (c.kind) {
    case Channel::Kind::Desktop:
    case Channel::Kind::Webhook: post.body = alertJson(a); break;
    case Channel::Kind::DingTalk: {
        const std::string title = text.substr(0, text.find('\n'));
        std::string markdown = "#### " + title + "\n\n";
        std::string rest = text.substr(std::min(text.size(), title.size() + 1));
        for (std::size_t start = 0; start < rest.size();) {
            const auto end = rest.find('\n', start);
            markdown += "- " + rest.substr(start, end - start) + "\n";
            start = end == std::string::npos ? rest.size() : end + 1;
        }
        post.body = Json{{"msgtype", "markdown"}, {"markdown", {{"title", title}, {"text", markdown}}}}.dump();
        if (!c.secret.empty()) {
            const std::string timestamp = std::to_string(nowMs);
            const std::string sign = hmacSha256Base64(c.secret, timestamp + "\n" + c.secret);
            post.url += (post.url.find('?') == std::string::npos ? "?" : "&");
            post.url += "timestamp=" + timestamp + "&sign=" + support::percentEncode(sign);
        }
        break;
    }
    case Channel::Kind::Feishu: post.body = Json{{"msg_type", "text"}, {"content", {{"text", text}}}}.dump(); break;
    case Channel::Kind::WeCom:
        post.body = Json{{"msgtype", "markdown"}, {"markdown", {{"content", text}}}}.dump();
        break;
    }
    return post;
}

support::Result<void> readAnswer(const Channel& c, const std::string& body)
{
    if (c.kind == Channel::Kind::Webhook || c.kind == Channel::Kind::Desktop)
        return support::ok();
    const Json answer = Json::parse(body, nullptr, false);
    if (!answer.is_object())
        return support::failure("the robot's answer is not JSON");
    const char* codeName = c.kind == Channel::Kind::Feishu ? "code" : "errcode";
    const char* messageName = c.kind == Channel::Kind::Feishu ? "msg" : "errmsg";
    // Feishu answers its older robots with StatusCode instead.
    const Json* code = answer.contains(codeName)       ? &answer[codeName]
                       : answer.contains("StatusCode") ? &answer["StatusCode"]
                                                       : nullptr;
    if (!code || !code->is_number_integer())
        return support::failure("the robot's answer has no " + std::string(codeName));
    if (code->get<long long>() == 0)
        return support::ok();
    std::string why = "the robot answered " + std::string(codeName) + " " + std::to_string(code->get<long long>());
    if (answer.contains(messageName) && answer[messageName].is_string())
        why += ": " + answer[messageName].get<std::string>().substr(0, 200);
    return support::failure(why);
}

}  // namespace desk::watch
