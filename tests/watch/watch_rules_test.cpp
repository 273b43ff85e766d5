// Watch schedules, alert rules and channels as the command line gives them,
// and the messages they make.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desk/watch/alert.h"
#include "desk/watch/alert_rules.h"
#include "desk/watch/schedule.h"

namespace {

using namespace desk::watch;
using desk::ProductChange;

// 2026-12-13 00:00 Beijing time, in seconds since the epoch.
constexpr std::int64_t kDayStart = 1797091200;
// Seconds for hour:minute on a day counted from kDayStart. For example, at(9, 30) is kDayStart +
// 34200, and day -1 steps back 86400.
constexpr std::int64_t at(int hour, int minute, int day = 0)
{
    return kDayStart + day * 86400 + hour * 3600 + minute * 60;
}

TEST(WatchSchedule, ReadsWhatTheCommandLineGivesAndRefusesTheRest)
{
    // daily picks parseDaily over parseEvery, ok is whether parsing must succeed, and described is
    // what describe gives on success. The cases show that "90min" stays in minutes, units ignore
    // case, "367d" is out of range, an overflowing count is refused, and "9:05" is padded to
    // "09:05".
    struct Case {
        const char* text;
        bool daily;
        bool ok;
        const char* described;
    } cases[] = {
        {"30m", false, true, "every 30m"},
        {"90min", false, true, "every 90m"},
        {"6h", false, true, "every 6h"},
        {"2d", false, true, "every 2d"},
        {"6H", false, true, "every 6h"},
        {"0h", false, false, ""},
        {"h", false, false, ""},
        {"6", false, false, ""},
        {"6w", false, false, ""},
        {"-1h", false, false, ""},
        {"367d", false, false, ""},
        {"99999999999999999999m", false, false, ""},
        {"09:30", true, true, "daily 09:30"},
        {"9:05", true, true, "daily 09:05"},
        {"24:00", true, false, ""},
        {"09:60", true, false, ""},
        {"0930", true, false, ""},
        {"09:3", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto s = c.daily ? parseDaily(c.text) : parseEvery(c.text);
        ASSERT_EQ(s.has_value(), c.ok) << s.error();
        if (!c.ok) {
            // Every refusal quotes the input it refused.
            EXPECT_NE(s.error().find(c.text), std::string::npos) << "the message names the input: " << s.error();
            continue;
        }
        EXPECT_EQ(describe(*s), c.described);
        // A schedule saved with toStored and read back with fromStored must equal the original.
        const auto back = fromStored(toStored(*s));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, *s);
    }
    // A quiet range needs two distinct HH:MM ends with valid hours; "23:00-7" lacks its minutes.
    for (const char* bad : {"23:00", "23:00-23:00", "25:00-07:00", "23:00-7", ""})
        EXPECT_FALSE(parseQuiet(bad)) << bad;
    // Stored forms are checked as well: a zero interval, minute 1440 (24 × 60, past the end of a
    // day) and an unknown kind.
    EXPECT_FALSE(fromStored("every:0"));
    EXPECT_FALSE(fromStored("daily:1440"));
    EXPECT_FALSE(fromStored("weekly:3"));
}

TEST(WatchSchedule, NextDueFollowsTheLastRunAndSkipsQuietHours)
{
    // nextDue takes the schedule, the start of the last run (0 when it never ran) and the time the
    // watch was made.
    auto every6h = *parseEvery("6h");
    // Never ran: due when made. Ran: six hours after its start.
    EXPECT_EQ(nextDue(every6h, 0, at(10, 0)), at(10, 0));
    EXPECT_EQ(nextDue(every6h, at(10, 0), at(1, 0)), at(16, 0));
    // Missed while the desk was closed: due at once (a time in the past), so it runs once.
    EXPECT_LT(nextDue(every6h, at(10, 0, -3), at(1, 0, -5)), at(12, 0));

    // This quiet range wraps midnight, covering 23:00 to 07:00 the next day.
    every6h.quiet = *parseQuiet("23:00-07:00");
    // 20:00 + 6 h = 02:00 the next day, inside the quiet range, so it moves to the range's end at
    // 07:00.
    EXPECT_EQ(nextDue(every6h, at(20, 0), at(1, 0)), at(7, 0, 1)) << "02:00 falls in the night";
    // 17:00 + 6 h lands exactly on 23:00; the range's start already counts as quiet.
    EXPECT_EQ(nextDue(every6h, at(17, 0), at(1, 0)), at(7, 0, 1)) << "23:00 is quiet already";
    // 16:59 + 6 h = 22:59, one minute before the quiet range, so it is kept.
    EXPECT_EQ(nextDue(every6h, at(16, 59), at(1, 0)), at(22, 59));

    const auto daily = *parseDaily("09:30");
    EXPECT_EQ(nextDue(daily, 0, at(8, 0)), at(9, 30)) << "made before the time: today";
    EXPECT_EQ(nextDue(daily, 0, at(10, 0)), at(9, 30, 1)) << "made after it: tomorrow";
    EXPECT_EQ(nextDue(daily, at(9, 30), at(8, 0)), at(9, 30, 1));
    // The last run was two days back; only the next 09:30 after it counts, not every missed day.
    EXPECT_EQ(nextDue(daily, at(9, 30, -2), at(8, 0, -3)), at(9, 30, -1)) << "missed days: due once, at once";
    auto dailyQuiet = *parseDaily("23:30");
    dailyQuiet.quiet = *parseQuiet("23:00-07:00");
    // 23:30 today lies inside the quiet range, so the first run moves to 07:00 tomorrow.
    EXPECT_EQ(nextDue(dailyQuiet, 0, at(8, 0)), at(7, 0, 1));
}

TEST(AlertRules, ReadsEveryRuleAndNamesTheKnownOnesOnError)
{
    // When a rule parses, describe must give back its exact text. The cases show that thresholds
    // must be above 0, percentages at most 100, sales-change a positive whole number, and "new"
    // takes no value.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"price-drop=10%", true},
                 {"price-drop=2.5", true},
                 {"price-rise=5%", true},
                 {"price-rise=3", true},
                 {"new", true},
                 {"gone", true},
                 {"sales-change=50", true},
                 {"price-drop=0", false},
                 {"price-drop=101%", false},
                 {"price-drop=", false},
                 {"price-drop=x%", false},
                 {"price-drop=-5", false},
                 {"sales-change=0", false},
                 {"sales-change=1.5", false},
                 {"new=1", false},
                 {"cheaper", false},
                 {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rule = parseAlertRule(c.text);
        ASSERT_EQ(rule.has_value(), c.ok) << rule.error();
        if (rule)
            EXPECT_EQ(describe(*rule), c.text);
    }
    // An unknown rule's error lists the known forms.
    EXPECT_NE(parseAlertRule("cheaper").error().find("price-drop=X%"), std::string::npos);
}

TEST(AlertRules, SelectOnlyTheChangesTheRulesAskFor)
{
    using K = ProductChange::Kind;
    // l8's old price is not a number, so no price rule selects it. l5's rise from 100 to 120 is
    // under 50 both as a count and as a percent.
    const std::vector<ProductChange> changes{
        {K::PriceChanged, "l1", "甲", "6.90", "5.90"},   // -14.5 %, -1.00
        {K::PriceChanged, "l2", "乙", "10.00", "9.50"},  // -5 %, -0.50
        {K::PriceChanged, "l3", "丙", "5.00", "6.00"},   // +20 %
        {K::SalesChanged, "l4", "丁", "100+", "1.2万+"},
        {K::SalesChanged, "l5", "戊", "100", "120"},
        {K::New, "l6", "己", "", ""},
        {K::Gone, "l7", "庚", "", ""},
        {K::PriceChanged, "l8", "辛", "面议", "5.00"},  // not a number: no price rule selects it
    };
    auto links = [&](std::vector<std::string> ruleTexts) {
        std::vector<AlertRule> rules;
        for (const auto& t : ruleTexts)
            rules.push_back(*parseAlertRule(t));
        std::string out;
        for (const auto& c : selectChanges(rules, changes))
            out += c.link + " ";
        return out;
    };
    // l1 dropped 14.5 %, l2 only 5 %, so only l1 passes 10 %.
    EXPECT_EQ(links({"price-drop=10%"}), "l1 ");
    // The threshold is inclusive: l2's exact 5 % drop is selected.
    EXPECT_EQ(links({"price-drop=5%"}), "l1 l2 ");
    // A bare number is an absolute drop: l1 fell by 1.00 (inclusive), l2 only by 0.50.
    EXPECT_EQ(links({"price-drop=1"}), "l1 ");
    // l3's exact 20 % rise meets its threshold.
    EXPECT_EQ(links({"price-rise=20%"}), "l3 ");
    EXPECT_EQ(links({"sales-change=50"}), "l4 ");
    EXPECT_EQ(links({"new", "gone"}), "l6 l7 ");
    // Overlapping and repeated rules still give each change once, in the changes' own order.
    EXPECT_EQ(links({"new", "price-drop=1%", "new"}), "l1 l2 l6 ") << "each change once, in its order";
    // With no rules, nothing is selected.
    EXPECT_EQ(links({}), "");
}

TEST(AlertChannels, ReadAddressesAndNeverShowTheirTokens)
{
    // The text after '#' becomes the secret and is cut from the url.
    const auto ding = parseChannel("dingtalk:https://oapi.dingtalk.com/robot/send?access_token=abc#SECxyz");
    ASSERT_TRUE(ding) << ding.error();
    EXPECT_EQ(ding->secret, "SECxyz");
    EXPECT_EQ(ding->url, "https://oapi.dingtalk.com/robot/send?access_token=abc");
    // describe keeps only the kind and host, never the path, token or secret.
    EXPECT_EQ(describe(*ding), "dingtalk:oapi.dingtalk.com");
    // toStored keeps the whole address, secret included, so the channel can be read back later.
    EXPECT_EQ(toStored(*ding), "dingtalk:https://oapi.dingtalk.com/robot/send?access_token=abc#SECxyz");
    // Credentials, path and query are dropped, but the port is kept.
    EXPECT_EQ(describe(*parseChannel("webhook:http://user:pw@127.0.0.1:8080/hook?t=1")), "webhook:127.0.0.1:8080");
    EXPECT_TRUE(parseChannel("desktop"));
    EXPECT_TRUE(parseChannel("feishu:https://open.feishu.cn/open-apis/bot/v2/hook/x"));
    EXPECT_TRUE(parseChannel("wecom:https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k"));
    // Refused: non-http schemes, an empty or missing address, an unknown kind, an empty secret
    // after '#', an empty host and a javascript address.
    for (const char* bad : {"webhook:ftp://h/x", "webhook:", "webhook", "wecom:file:///etc/passwd", "slack:https://h/",
                            "dingtalk:https://h/x#", "feishu:https:///x", "webhook:javascript:alert(1)"}) {
        const auto c = parseChannel(bad);
        EXPECT_FALSE(c) << bad;
        EXPECT_EQ(c.error().find("access_token"), std::string::npos);
    }
    // A refused address's query values are not echoed in the error.
    EXPECT_EQ(parseChannel("webhook:ftp://h/x?token=secret").error().find("secret"), std::string::npos);
    // An address given without its channel's name is not repeated either.
    for (const char* bare : {"oapi.dingtalk.com/robot/send?access_token=secret", "hooks.example.com/key=secret:x"}) {
        const auto c = parseChannel(bare);
        ASSERT_FALSE(c) << bare;
        EXPECT_EQ(c.error().find("secret"), std::string::npos) << c.error();
        EXPECT_NE(c.error().find("unknown channel"), std::string::npos) << c.error();
    }
    // An unknown kind without a secret is quoted in the error.
    EXPECT_NE(parseChannel("slack:https://h/").error().find("\"slack\""), std::string::npos);
}

TEST(AlertMessages, GenericJsonAndRobotBodies)
{
    Alert a;
    a.event = Alert::Event::Changes;
    a.watch = 3;
    a.platform = "pdd";
    a.platformLabel = "拼多多";
    a.kind = "shop";
    a.target = "688000001";
    a.runId = 12;
    a.outcome = "finished";
    a.rows = 4;
    // Milliseconds in; the +5 ms on the end disappears from the formatted time, which shows whole
    // seconds at +08:00.
    a.startedMs = (at(9, 30)) * 1000LL;
    a.endedMs = (at(9, 31)) * 1000LL + 5;
    a.changes = {{ProductChange::Kind::PriceChanged, "https://x/1", "小熊😀杯", "6.9", "5.9"},
                 {ProductChange::Kind::Gone, "https://x/2", "旧款", "", ""}};
    const auto json = nlohmann::json::parse(alertJson(a));
    EXPECT_EQ(json["event"], "changes");
    EXPECT_EQ(json["watch"], 3);
    EXPECT_EQ(json["platform"], "pdd");
    EXPECT_EQ(json["kind"], "shop");
    EXPECT_EQ(json["target"], "688000001");
    EXPECT_EQ(json["run"]["id"], 12);
    EXPECT_EQ(json["run"]["outcome"], "finished");
    EXPECT_EQ(json["run"]["rows"], 4);
    EXPECT_EQ(json["run"]["started"], "2026-12-13T09:30:00+08:00");
    EXPECT_EQ(json["run"]["ended"], "2026-12-13T09:31:00+08:00");
    ASSERT_EQ(json["changes"].size(), 2u);
    EXPECT_EQ(json["changes"][0]["change"], "price");
    EXPECT_EQ(json["changes"][0]["title"], "小熊😀杯");
    EXPECT_EQ(json["changes"][0]["old"], "6.9");
    EXPECT_EQ(json["changes"][0]["new"], "5.9");
    EXPECT_EQ(json["changes"][1]["change"], "gone");
    // A Gone change carries no old price key.
    EXPECT_FALSE(json["changes"][1].contains("old"));

    // A broken byte from a page never makes the alert unsendable.
    a.changes[1].title = "bad\xff";
    EXPECT_TRUE(nlohmann::json::accept(alertJson(a)));

    // The millisecond timestamp and the sign are appended after the address's own query with '&'.
    const auto ding =
        makePost(*parseChannel("dingtalk:https://oapi.dingtalk.com/robot/send?access_token=t#SEC1"), a, 1700000000000);
    EXPECT_EQ(ding.url.find("https://oapi.dingtalk.com/robot/send?access_token=t&timestamp=1700000000000&sign="), 0u);
    EXPECT_EQ(nlohmann::json::parse(ding.body)["msgtype"], "markdown");
    // feishu uses msg_type text, while dingtalk and wecom use msgtype markdown.
    EXPECT_EQ(nlohmann::json::parse(makePost(*parseChannel("feishu:https://f/h"), a, 0).body)["msg_type"], "text");
    EXPECT_EQ(nlohmann::json::parse(makePost(*parseChannel("wecom:https://w/h"), a, 0).body)["msgtype"], "markdown");
    EXPECT_NE(alertText(a).find("小熊😀杯"), std::string::npos);

    // The day's page budget has its own event, neither a failure nor a call for a human.
    Alert budget = a;
    budget.event = Alert::Event::Budget;
    budget.outcome = "budget";
    budget.changes.clear();
    EXPECT_EQ(nlohmann::json::parse(alertJson(budget))["event"], "budget");
    EXPECT_NE(alertText(budget).find("今日翻页已达上限"), std::string::npos);
    // The budget alert's fingerprint differs from the changes alert's, so it is not held back as a
    // repeat of it.
    EXPECT_NE(fingerprint(budget), fingerprint(a));

    // The robots report failure in their bodies.
    const auto wecom = *parseChannel("wecom:https://w/h");
    // Robot channels judge the body's errcode: 0 passes, and any other code fails with the code
    // and errmsg in the reason.
    EXPECT_TRUE(readAnswer(wecom, R"({"errcode":0,"errmsg":"ok"})"));
    EXPECT_EQ(readAnswer(wecom, R"({"errcode":93000,"errmsg":"invalid webhook url"})").error(),
              "the robot answered errcode 93000: invalid webhook url");
    // The feishu channel fails on a nonzero "code" with a "msg".
    EXPECT_FALSE(readAnswer(*parseChannel("feishu:https://f/h"), R"({"code":19021,"msg":"sign match fail"})"));
    // A robot answer that is not JSON fails, while a generic webhook accepts any body.
    EXPECT_FALSE(readAnswer(wecom, "<html>"));
    EXPECT_TRUE(readAnswer(*parseChannel("webhook:https://h/"), "<html>"));
}

}  // namespace
