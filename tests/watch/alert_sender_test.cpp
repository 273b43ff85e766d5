// Alerts posted to a loopback receiver: what arrives, how failures are
// retried and reported, and that nothing blocks or floods.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/loopback_http.h"
#include "desk/store/store.h"
#include "desk/watch/alert_sender.h"
#include "support/text.h"

namespace {

using namespace desk::watch;
using namespace std::chrono_literals;

// Records every post; /fail answers 500, /slow never answers in time,
// /huge answers with a body larger than the sender reads, /robot-no
// answers 200 with a robot's error code.
class Receiver : public test_support::LoopbackHttp {
public:
    // One recorded post. The query holds every parameter as "k=v&", with a trailing '&' after the
    // last pair, which the signature test's parser depends on.
    struct Got {
        std::string path, query, body, contentType;
    };
    Receiver()
    {
        // The handlers push while the test thread may be reading posts(), so each push is made
        // under the mutex.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex);
            std::string query;
            for (const auto& [k, v] : req.params)
                query += k + "=" + v + "&";
            got.push_back({req.path, query, req.body, req.get_header_value("Content-Type")});
        };
        // A plain 200 with an empty JSON object: the success case for generic webhooks.
        server_.Post("/ok", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{}", "application/json");
        });
        // The robot success body, errcode 0, which readAnswer accepts for robot channels.
        server_.Post("/robot", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"errcode":0,"errmsg":"ok"})", "application/json");
        });
        // HTTP 200 with a nonzero errcode, so the failure shows only in the body and the sender
        // must read it.
        server_.Post("/robot-no", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"errcode":310000,"errmsg":"sign not match"})", "application/json");
        });
        // Answers 500 with no body; the sender reports this as "the receiver answered HTTP 500".
        server_.Post("/fail", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 500;
        });
        // Holds each request for up to 5 s, or until the destructor sets stopping. That is well
        // past the 1 s total limit fast() gives, so every try times out. wait_for releases the
        // mutex while waiting, so record and posts() are not blocked.
        server_.Post("/slow", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::unique_lock lock(mutex);
            released.wait_for(lock, 5s, [this] { return stopping; });
            res.set_content("{}", "application/json");
        });
        // 1 << 20 is 1048576 bytes, far above the 65536-byte limit the failure message names.
        server_.Post("/huge", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(std::string(1 << 20, 'x'), "text/plain");
        });
        // Started only after every route is registered, so no request can reach a missing handler.
        start();
    }
    // Wakes any parked /slow handler at once instead of letting it wait out its 5 s.
    ~Receiver()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        released.notify_all();
    }
    // Returns a copy taken under the lock, so the caller can iterate while later posts still
    // arrive.
    std::vector<Got> posts()
    {
        std::lock_guard lock(mutex);
        return got;
    }

    std::mutex mutex;
    std::condition_variable released;
    // The predicate for released; it is only written under the mutex.
    bool stopping = false;
    std::vector<Got> got;
};

// A Changes alert with one New change. Tests vary only the watch to make alerts that count as
// different, because an identical alert is held back as a repeat.
Alert sampleAlert(long long watch = 3)
{
    Alert a;
    a.event = Alert::Event::Changes;
    a.watch = watch;
    a.platform = "jd";
    a.platformLabel = "京东";
    a.kind = "shop";
    a.target = "1000000888";
    a.runId = 7;
    a.outcome = "finished";
    a.rows = 4;
    a.changes = {{desk::ProductChange::Kind::New, "https://item/1", "新品", "", ""}};
    return a;
}

struct Failure {
    std::string channel, why;
};

// Members are destroyed in reverse order, so sender goes first while the receiver, the mutex and
// both vectors it calls into still exist.
struct Fixture {
    Receiver receiver;
    std::mutex mutex;
    std::vector<Failure> failures;
    std::vector<std::string> desktop;
    AlertSender sender;

    // The first callback receives failure reports (channel, reason), the second the desktop text.
    // Both may run off the test thread, so each locks the fixture's mutex. Tests read the vectors
    // only after waitIdle.
    explicit Fixture(AlertSender::Settings settings = fast())
        : sender(
              settings,
              [this](const Alert&, const std::string& channel, const std::string& why) {
                  std::lock_guard lock(mutex);
                  failures.push_back({channel, why});
              },
              [this](const Alert&, const std::string& text) {
                  std::lock_guard lock(mutex);
                  desktop.push_back(text);
              })
    {}
    // A 20 ms first wait between retries and 1 s limits keep three timed-out tries to a few
    // seconds.
    static AlertSender::Settings fast()
    {
        AlertSender::Settings s;
        s.firstWait = 20ms;
        s.limits.totalSeconds = 1;
        s.limits.connectSeconds = 1;
        return s;
    }
    Channel channel(const std::string& kind, const std::string& path)
    {
        auto c = parseChannel(kind + ":" + receiver.url(path));
        EXPECT_TRUE(c) << c.error();
        return *c;
    }
};

TEST(AlertSender, PostsTheGenericJsonToEveryChannelOffTheCallersThread)
{
    Fixture f;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.sender.post(sampleAlert(),
                              {f.channel("webhook", "/ok"), f.channel("wecom", "/robot"), *parseChannel("desktop")}));
    // post only queues the work, so it must return well before any receiver answers; waitIdle then
    // waits for delivery.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "post only queues";
    f.sender.waitIdle();
    const auto posts = f.receiver.posts();
    // The desktop channel makes no HTTP post; it goes to the desktop callback instead, so only two
    // posts arrive.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/ok");
    EXPECT_EQ(posts[0].contentType, "application/json");
    const auto json = nlohmann::json::parse(posts[0].body);
    EXPECT_EQ(json["event"], "changes");
    EXPECT_EQ(json["watch"], 3);
    EXPECT_EQ(json["changes"][0]["change"], "new");
    // The wecom channel gets a robot markdown body rather than the generic JSON.
    EXPECT_EQ(nlohmann::json::parse(posts[1].body)["msgtype"], "markdown");
    EXPECT_TRUE(f.failures.empty());
    ASSERT_EQ(f.desktop.size(), 1u);
    EXPECT_NE(f.desktop[0].find("京东"), std::string::npos);
}

// Each alert uses a different watch, so none of the five is held back as a repeat.
TEST(AlertSender, FailingReceiversAreTriedThreeTimesThenReportedByHostOnly)
{
    Fixture f;
    // The token in the query must appear neither in the reported channel nor in the reason.
    ASSERT_TRUE(f.sender.post(sampleAlert(1), {f.channel("webhook", "/fail?token=SECRET")}));
    ASSERT_TRUE(f.sender.post(sampleAlert(2), {f.channel("webhook", "/slow")}));
    ASSERT_TRUE(f.sender.post(sampleAlert(3), {f.channel("webhook", "/huge")}));
    ASSERT_TRUE(f.sender.post(sampleAlert(4), {f.channel("dingtalk", "/robot-no")}));
    // Nothing listens on port 1, so no post is recorded. Only the failure arrives, with whatever
    // reason the connection error gives.
    ASSERT_TRUE(f.sender.post(sampleAlert(5), {*parseChannel("webhook:http://127.0.0.1:1/closed")}));
    f.sender.waitIdle();
    std::map<std::string, int> tries;
    for (const auto& p : f.receiver.posts())
        ++tries[p.path];
    EXPECT_EQ(tries["/fail"], 3);
    EXPECT_EQ(tries["/slow"], 3);
    EXPECT_EQ(tries["/huge"], 3);
    EXPECT_EQ(tries["/robot-no"], 3);
    // One report per alert, in the order the alerts were posted.
    ASSERT_EQ(f.failures.size(), 5u);
    EXPECT_EQ(f.failures[0].channel, "webhook:" + f.receiver.url("").substr(7));
    EXPECT_EQ(f.failures[0].why, "the receiver answered HTTP 500");
    // The 1 s comes from limits.totalSeconds in fast().
    EXPECT_EQ(f.failures[1].why, "no answer within 1 s");
    EXPECT_EQ(f.failures[2].why, "the answer is larger than 65536 bytes");
    EXPECT_EQ(f.failures[3].why, "the robot answered errcode 310000: sign not match");
    EXPECT_FALSE(f.failures[4].why.empty());
    for (const auto& failure : f.failures) {
        EXPECT_EQ(failure.channel.find("SECRET"), std::string::npos);
        EXPECT_EQ(failure.why.find("SECRET"), std::string::npos);
    }
}

TEST(AlertSender, TheSameAlertOfAWatchGoesOutOncePerWindow)
{
    Fixture f;
    const auto hook = f.channel("webhook", "/ok");
    EXPECT_TRUE(f.sender.post(sampleAlert(3), {hook}));
    // The repeat is refused at post time, so it is never queued and never reaches the receiver.
    EXPECT_FALSE(f.sender.post(sampleAlert(3), {hook})) << "same watch, same event, same changes";
    EXPECT_TRUE(f.sender.post(sampleAlert(4), {hook})) << "another watch";
    auto other = sampleAlert(3);
    other.event = Alert::Event::NeedsHuman;
    other.outcome = "verification";
    other.changes.clear();
    // Same watch but a different event, so the alert counts as new.
    EXPECT_TRUE(f.sender.post(other, {hook})) << "another event";
    f.sender.waitIdle();
    // Three of the four posts went out; the refused repeat did not.
    EXPECT_EQ(f.receiver.posts().size(), 3u);

    auto settings = Fixture::fast();
    // A zero repeatWindow turns the repeat check off for this sender.
    settings.repeatWindow = 0s;
    Fixture g(settings);
    EXPECT_TRUE(g.sender.post(sampleAlert(3), {g.channel("webhook", "/ok")}));
    EXPECT_TRUE(g.sender.post(sampleAlert(3), {g.channel("webhook", "/ok")})) << "window set to nothing";

    // A watch's own window goes over the settings': none lets a repeat out,
    // a day keeps it back.
    Fixture h;
    // The third argument is the watch's own window, which overrides settings.repeatWindow. The
    // default window held a repeat back above, yet 0s lets it through.
    EXPECT_TRUE(h.sender.post(sampleAlert(5), {h.channel("webhook", "/ok")}, 0s));
    EXPECT_TRUE(h.sender.post(sampleAlert(5), {h.channel("webhook", "/ok")}, 0s)) << "the watch's window is none";
    EXPECT_TRUE(h.sender.post(sampleAlert(6), {h.channel("webhook", "/ok")}, 24h));
    EXPECT_FALSE(h.sender.post(sampleAlert(6), {h.channel("webhook", "/ok")}, 24h));
}

TEST(AlertSender, SignedDingTalkPostsCarryAValidSignature)
{
    Fixture f;
    // The "#SECabc" fragment is the signing secret; access_token stays in the query.
    ASSERT_TRUE(f.sender.post(sampleAlert(), {f.channel("dingtalk", "/robot?access_token=tok#SECabc")}));
    f.sender.waitIdle();
    ASSERT_EQ(f.receiver.posts().size(), 1u);
    const std::string query = f.receiver.posts()[0].query;
    // Takes the value from "name=" up to the next '&'. This also works for the last parameter
    // because record ends every pair with '&'.
    auto param = [&](const std::string& name) {
        const auto start = query.find(name + "=");
        return query.substr(start + name.size() + 1, query.find('&', start) - start - name.size() - 1);
    };
    const std::string timestamp = param("timestamp");
    // The signed string is the timestamp, a newline and the secret. It is keyed with the same
    // secret, whose length is 6 bytes ("SECabc"), and the sign parameter must equal the base64 of
    // the HMAC-SHA256 digest.
    const std::string message = timestamp + "\nSECabc";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), "SECabc", 6, reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
         &length);
    EXPECT_EQ(param("sign"), support::base64Encode(std::string_view(reinterpret_cast<char*>(digest), length)));
    EXPECT_EQ(param("access_token"), "tok");
    EXPECT_TRUE(f.failures.empty());
}

// With a 10 s wait before each retry, tearing down the sender must abandon the queue instead of
// sitting through those waits.
TEST(AlertSender, EndingDropsWhatIsQueuedWithoutWaitingForItsRetries)
{
    auto settings = Fixture::fast();
    settings.firstWait = 10s;
    const auto started = std::chrono::steady_clock::now();
    {
        Fixture f(settings);
        for (int watch = 1; watch <= 5; ++watch)
            f.sender.post(sampleAlert(watch), {f.channel("webhook", "/fail")});
        // Gives the worker time to make first tries, so teardown happens while retries are
        // pending.
        std::this_thread::sleep_for(200ms);
    }
    // 5 s is under one 10 s retry wait, so any waiting would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace

namespace {

// The claim hook keeps the repeat record in the store, so it survives from one sender to the next.
TEST(AlertSender, ARepeatKeptInTheStoreIsDroppedByTheNextSenderToo)
{
    namespace fs = std::filesystem;
    // The process id keeps concurrent test runs from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-alert-claim-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto settingsWith = [&](desk::Store& store) {
        auto s = Fixture::fast();
        // Passes the current wall-clock time and the window in milliseconds to the store.
        // value_or(true) lets the alert out when claimAlert returns no value.
        s.claim = [&store](long long watch, const std::string& print, std::chrono::seconds window) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            return store.claimAlert(watch, print, now, window.count() * 1000).value_or(true);
        };
        return s;
    };
    // Each pass opens the store file again and builds a new sender, as a new command-line run
    // would.
    for (int start = 0; start < 2; ++start) {  // two command-line runs, one after the other
        auto opened = desk::Store::open((dir / desk::Store::file_name).string());
        ASSERT_TRUE(opened.store) << opened.detail;
        Fixture f(settingsWith(*opened.store));
        // Only the first pass claims the alert; the second finds it recorded within the window.
        EXPECT_EQ(f.sender.post(sampleAlert(3), {f.channel("webhook", "/ok")}), start == 0);
        f.sender.waitIdle();
        EXPECT_EQ(f.receiver.posts().size(), start == 0 ? 1u : 0u);
    }
    // The window the post gives reaches the store: with none the alert goes out again.
    auto opened = desk::Store::open((dir / desk::Store::file_name).string());
    ASSERT_TRUE(opened.store) << opened.detail;
    Fixture f(settingsWith(*opened.store));
    // An explicit 0s reaches claimAlert as a window of 0 ms, and the alert goes out despite the
    // earlier record.
    EXPECT_TRUE(f.sender.post(sampleAlert(3), {f.channel("webhook", "/ok")}, 0s));
    fs::remove_all(dir);
}

}  // namespace
