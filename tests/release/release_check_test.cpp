// The desk's release step against a loopback HTTPS release server that the
// test's own CA certifies. The window and the message boxes are recorded.
#include "test_tls.h"

#include "config/hosts.h"
#include "release/release_check.h"
#include "release/settings_file.h"
#include "support/http.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace fs = std::filesystem;
using release::MessageBoxes;
using release::ReleaseOutcome;
using support::toGbk;

namespace {

// Tests release::release_check end to end against a loopback HTTPS server built for each test from
// a CA that is made once for the whole suite. Each test puts a JSON release record in `answer`,
// calls run(), and then checks what the check did through a RecordingWindow, a ScriptedBoxes and
// the `seen` requests. The POST handler records every request's body and headers and replies with
// `answer`. When silent_first is set, it sends no content to the request whose User-Agent contains
// "Chrome/63". The GET routes serve an icon, an HTML page under an .ico name, and a PNG. ico_bytes
// and png_bytes begin with the prefixes that RecordingWindow accepts as an icon and as a picture.
const std::string ico_bytes = std::string("\0\0\1\0\1\0", 6) + "icon-data";
// The PNG prefix alone is enough here, because RecordingWindow::set_ad_picture checks only the
// first four bytes.
const std::string png_bytes = "\x89PNG\r\n\x1a\nfake";

// One message box as release_check asked for it, kept so tests can compare its text, title and
// buttons.
struct Box {
    std::string text, title;
    MessageBoxes::Buttons buttons;
};

// Plays the user: records every box and answers from a queue that the test fills beforehand.
class ScriptedBoxes : public MessageBoxes {
public:
    Answer show(const std::string& text, const std::string& title, Buttons buttons) override
    {
        shown.push_back({text, title, buttons});
        // An unscripted or exhausted queue answers ok, so tests that expect no box, or only one,
        // need no script.
        if (answers.empty())
            return Answer::ok;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<Box> shown;
    std::deque<Answer> answers;
};

// Records what the release step did to the window. Icons and pictures are
// recognised by their file signatures.
class RecordingWindow : public release::ReleaseWindow {
public:
    // Joining here means a test that fails early never destroys a joinable std::thread, which
    // would call std::terminate.
    ~RecordingWindow() override { join(); }
    void set_title(const std::string& t) override { title = t; }
    bool set_window_icon(const std::string& bytes) override
    {
        // Every attempt is recorded, rejected ones included, so tests can count the https try and
        // the http retry.
        icon_attempts.push_back(bytes);
        // rfind with position 0 tests for a prefix: "<html>" or an empty body fails, returns false
        // and leaves `icon` as it was.
        if (bytes.rfind(std::string("\0\0\1\0", 4), 0) != 0)
            return false;
        icon = bytes;
        return true;
    }
    void set_announcement(const std::string& t) override { announcement = t; }
    void set_contact(const std::string& t) override { contact = t; }
    // The ad methods take `m` because they run on the worker thread from start_worker while the
    // test thread owns the object.
    void show_ad_picture_slot(int slot) override
    {
        std::lock_guard l(m);
        picture_visible[slot] = true;
    }
    bool set_ad_picture(int slot, const std::string& bytes) override
    {
        std::lock_guard l(m);
        const bool image = bytes.rfind("\x89PNG", 0) == 0;
        // A rejected picture still writes an empty entry, so a slot that was tried but failed
        // reads as "" and is not simply absent.
        picture[slot] = image ? bytes : std::string();
        return image;
    }
    void show_ad_text(int slot, const std::string& text) override
    {
        std::lock_guard l(m);
        text_shown[slot] = text;
    }
    // Records the path and reports success without launching anything, so the updater tests can
    // finish and inspect quit_called.
    bool start_updater(const std::string& path) override
    {
        updater = path;
        return true;
    }
    void quit() override { quit_called = true; }
    // The ad job runs on a real thread, as in the application, and run() joins it before any
    // assertion reads the maps.
    void start_worker(std::function<void()> job) override { worker = std::thread(std::move(job)); }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }

    // The "design" starting values let tests see whether release_check touched a field at all.
    std::string title = "design title", announcement = "design", contact = "design", icon, updater;
    std::vector<std::string> icon_attempts;
    bool quit_called = false;
    std::mutex m;
    std::map<int, bool> picture_visible;
    std::map<int, std::string> picture;
    std::map<int, std::string> text_shown;
    std::thread worker;
};

// One request as the loopback server received it, used to check the body and headers that each
// routine sends.
struct Seen {
    std::string body, user_agent, content_type, referer, accept_language;
};

class ReleaseCheck : public ::testing::Test {
protected:
    // The CA and the bundle passed to support::setCaBundle serve every test in the suite, so they
    // are created once here and freed in TearDownTestSuite.
    static void SetUpTestSuite()
    {
        ca = new testtls::TestCa();
        ASSERT_TRUE(ca->ok) << "openssl could not make the test certificates";
        support::setCaBundle(ca->ca_file);
    }
    static void TearDownTestSuite()
    {
        delete ca;
        ca = nullptr;
    }

    void SetUp() override
    {
        // A fresh run directory with the account "tester" gives release_check a valid settings
        // file unless a case removes it.
        run_dir = testtls::make_temp_dir("tarnwick-desk");
        release::write_account(run_dir.string(), "tester");
        auto server = std::make_unique<httplib::SSLServer>(ca->cert_file.c_str(), ca->key_file.c_str());
        server->Post("/Quillan/index.php", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's own threads, so `seen` is appended under `mutex`.
            std::lock_guard l(mutex);
            seen.push_back({req.body, req.get_header_value("User-Agent"), req.get_header_value("Content-Type"),
                            req.get_header_value("Referer"), req.get_header_value("Accept-Language")});
            // The first routine is told apart by its Chrome/63 User-Agent. Staying silent to it
            // makes release_check fall back to the second routine.
            const bool first_routine = req.get_header_value("User-Agent").find("Chrome/63") != std::string::npos;
            if (!(first_routine && silent_first))
                res.set_content(answer, "application/json; charset=utf-8");
        });
        server->Get("/logo.ico", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(ico_bytes, "image/x-icon");
        });
        server->Get("/not-an-icon.ico",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
        server->Get("/ad.png",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content(png_bytes, "image/png"); });
        https = std::make_unique<testtls::Running<httplib::SSLServer>>(std::move(server));
        ASSERT_TRUE(https->ok());
        // Tests may change server_host. The failure cases restore it from https->port() before
        // each case.
        context.run_dir = run_dir.string();
        context.server_host = "127.0.0.1:" + std::to_string(https->port());
    }
    void TearDown() override
    {
        // The server goes first, then the directory that the check read and wrote.
        https.reset();
        fs::remove_all(run_dir);
    }

    // The https root of the loopback server, used to build Logo and Ad addresses that
    // release_check will fetch.
    std::string base() const { return "https://127.0.0.1:" + std::to_string(https->port()); }

    // The release record as the server sends it (UTF-8).
    std::string record(const std::string& version, const std::string& min, const std::string& extra = {}) const
    {
        // `extra` is pasted before the closing brace, so it must begin with a comma. The texts
        // contain spaces and underscores so the cleaning rules show in the results.
        return "{\"Version\":\"" + version + "\",\"Version_min\":\"" + min +
               "\",\"Softname\":\"采集 宝\",\"Updatatxt\":\"修复 若干问题\",\"Announcement\":\"今日 公告_请看\","
               "\"Contact\":\"客服 QQ_1\"" +
               extra + "}";
    }

    ReleaseOutcome run(RecordingWindow& window, ScriptedBoxes& boxes)
    {
        // The join waits for the ad worker, so picture_visible, picture and text_shown are
        // complete when run() returns.
        const auto outcome = release::release_check(window, boxes, context);
        window.join();
        return outcome;
    }

    static testtls::TestCa* ca;
    fs::path run_dir;
    std::unique_ptr<testtls::Running<httplib::SSLServer>> https;
    release::ReleaseContext context;
    std::mutex mutex;
    std::vector<Seen> seen;
    // Sent as the body of every POST reply. An empty string gives an empty body rather than no
    // reply.
    std::string answer;
    bool silent_first = false;
};

// The static member needs a definition outside the class. It stays null until SetUpTestSuite.
testtls::TestCa* ReleaseCheck::ca = nullptr;

TEST_F(ReleaseCheck, SkippedWithoutAReleaseServer)
{
    // With neither the configured host nor the context naming a server, the check returns skipped
    // before any box, request or window change.
    config::setHost(config::kind::release_server, "");
    context.server_host.clear();
    RecordingWindow window;
    ScriptedBoxes boxes;
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::skipped);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(window.title, "design title");

    // The configured host is used when the context names none.
    config::setHost(config::kind::release_server, "127.0.0.1:" + std::to_string(https->port()));
    // context.server_host is still empty, so the request can only have gone to the host set in
    // config just before.
    answer = record("23.8.12", "");
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::up_to_date);
    // The configured host is global, so it is cleared again to keep it out of the other tests.
    config::setHost(config::kind::release_server, "");
}

TEST_F(ReleaseCheck, EachFailureShowsItsBoxAndLeavesTheWindowAlone)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        ReleaseOutcome outcome;
        const char* text;
        const char* title;
        std::size_t requests;
    };
    // Expected request counts: a settings problem stops the check before the network (0). An empty
    // answer makes both routines ask (2). Port 1 never reaches this server (0). A non-JSON answer
    // is still an answer, so only the first routine asks (1).
    const Case cases[] = {
        {"settings file missing", [&] { fs::remove(run_dir / "Quillan_Align.ini"); }, ReleaseOutcome::no_account,
         "请把文件全部解压出来，再使用！", "提示：", 0},
        {"account empty", [&] { release::write_account(run_dir.string(), ""); }, ReleaseOutcome::no_account,
         "请把文件全部解压出来，再使用！", "提示：", 0},
        {"both routines get nothing", [&] { answer = ""; }, ReleaseOutcome::no_answer, "链接服务器失败,请联系作者!",
         "失败：", 2},
        {"server down", [&] { context.server_host = "127.0.0.1:1"; }, ReleaseOutcome::no_answer,
         "链接服务器失败,请联系作者!", "失败：", 0},
        {"answer not JSON", [&] { answer = "<html>维护中</html>"; }, ReleaseOutcome::not_json, "电脑缺少配置文件。",
         "失败", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The account and the host are restored on every pass because earlier cases removed the
        // file, emptied the account or pointed at port 1.
        release::write_account(run_dir.string(), "tester");
        context.server_host = "127.0.0.1:" + std::to_string(https->port());
        seen.clear();
        c.arrange();
        RecordingWindow window;
        ScriptedBoxes boxes;
        EXPECT_EQ(run(window, boxes), c.outcome);
        // Each failure shows exactly one box with only an ok button, and the title, announcement,
        // icon and updater stay as designed.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, toGbk(c.text));
        EXPECT_EQ(boxes.shown[0].title, toGbk(c.title));
        EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Buttons::ok);
        EXPECT_EQ(seen.size(), c.requests);
        EXPECT_EQ(window.title, "design title");
        EXPECT_EQ(window.announcement, "design");
        EXPECT_TRUE(window.icon_attempts.empty());
        EXPECT_TRUE(window.updater.empty());
    }
}

TEST_F(ReleaseCheck, UpToDateSetsTitleLabelsAndIcon)
{
    // Version equals the built-in 23.8.12, so no prompt appears and only the window is filled in.
    answer = record("23.8.12", "", ",\"Logo\":\"" + base() + "/logo.ico\"");
    RecordingWindow window;
    ScriptedBoxes boxes;
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::up_to_date);
    EXPECT_TRUE(boxes.shown.empty());
    // Title = Softname with its space removed + " V" + Version.
    EXPECT_EQ(window.title, toGbk("采集宝 V23.8.12"));
    EXPECT_EQ(window.announcement, toGbk("今日公告 请看"));  // space gone, "_" turned into one
    EXPECT_EQ(window.contact, toGbk("客服QQ_1"));            // contact keeps its "_"
    EXPECT_EQ(window.icon, ico_bytes);
    // One attempt, because the icon served over https was accepted at once.
    EXPECT_EQ(window.icon_attempts.size(), 1u);
    EXPECT_TRUE(window.updater.empty());
    EXPECT_FALSE(window.quit_called);

    // the request as sent by the first routine
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "type=updata&User=tester");
    // release_user_agent_header holds a whole header line. Dropping its first 12 characters leaves
    // the value that the server sees.
    EXPECT_EQ(seen[0].user_agent, std::string(release::release_user_agent_header.substr(12)));
    EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].referer, base() + "/Quillan/index.php");
    EXPECT_EQ(seen[0].accept_language, "zh-cn");
}

TEST_F(ReleaseCheck, SecondRoutineAnswersWhenTheFirstGetsNothing)
{
    // The first routine gets an empty reply, so success here can only come from the second one.
    silent_first = true;
    answer = record("23.8.12", "");
    RecordingWindow window;
    ScriptedBoxes boxes;
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::up_to_date);
    EXPECT_EQ(window.title, toGbk("采集宝 V23.8.12"));
    ASSERT_EQ(seen.size(), 2u);
    // The second routine sends the same body under its own User-Agent.
    EXPECT_EQ(seen[1].user_agent, std::string(release::release_curl_user_agent));
    EXPECT_EQ(seen[1].body, "type=updata&User=tester");
}

TEST_F(ReleaseCheck, PromptOkStartsTheUpdaterAndQuits)
{
    // leading_number("23.8.99") is 23.8, which is not above the current 23.8, so the user is asked
    // rather than forced.
    answer = record("23.9.1", "23.8.99");  // minimum counts as 23.8: not compulsory
    RecordingWindow window;
    ScriptedBoxes boxes;
    boxes.answers = {MessageBoxes::Answer::ok};
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::updater_started);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, toGbk("修复若干问题"));
    EXPECT_EQ(boxes.shown[0].title, toGbk("提示"));
    // An optional update offers ok and cancel, and the box text is the cleaned Updatatxt.
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Buttons::ok_cancel);
    // The updater is launched from the run directory as "Brevmo", and the window is told to quit
    // without its title being set.
    EXPECT_EQ(window.updater, (run_dir / "Brevmo").string());
    EXPECT_TRUE(window.quit_called);
    EXPECT_EQ(window.title, "design title");
}

TEST_F(ReleaseCheck, PromptCancelKeepsGoingWithTheWarningTitle)
{
    answer = record("23.9.1", "");
    RecordingWindow window;
    ScriptedBoxes boxes;
    boxes.answers = {MessageBoxes::Answer::cancel};
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::declined);
    // After a refusal the title gets the declined suffix, which ends in " V" followed by the
    // server's version.
    EXPECT_EQ(window.title, toGbk("采集宝 V23.8.12      版本过于老旧，功能不全，请及时升级。最新版本应该为 V23.9.1"));
    EXPECT_TRUE(window.updater.empty());
    EXPECT_FALSE(window.quit_called);
    EXPECT_EQ(window.announcement, toGbk("今日公告 请看"));
}

TEST_F(ReleaseCheck, CompulsoryUpdateStartsTheUpdaterWhateverTheAnswer)
{
    // leading_number("23.9") = 23.9 > 23.8, so the update is compulsory.
    answer = record("23.9.5", "23.9");
    RecordingWindow window;
    ScriptedBoxes boxes;
    boxes.answers = {MessageBoxes::Answer::cancel};  // closing the box does not avoid it
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::updater_started);
    ASSERT_EQ(boxes.shown.size(), 1u);
    // A compulsory update puts a fixed warning and two CRLFs before the cleaned Updatatxt, and
    // offers only ok.
    EXPECT_EQ(boxes.shown[0].text, toGbk("版本过于老旧，请升级到最新版本！\r\n\r\n修复若干问题"));
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Buttons::ok);
    EXPECT_EQ(window.updater, (run_dir / "Brevmo").string());
    EXPECT_TRUE(window.quit_called);
}

TEST_F(ReleaseCheck, AdsAreShownOnlyForTextsWithABar)
{
    // Ad1 and Ad4 have a bar, Ad2 has none, Ad3 is empty. Text1 has a bar, Text2 has none, and
    // Text5 has nothing before its bar.
    answer = record("23.8.12", "",
                    ",\"Ad1\":\"" + base() + "/ad.png|https://shop\",\"Ad2\":\"" + base() +
                        "/ad.png\",\"Ad3\":\"\","
                        "\"Ad4\":\"" +
                        base() +
                        "/missing.png|x\",\"Text1\":\"新品 上架|链接\",\"Text2\":\"无竖线\","
                        "\"Text5\":\"|空\"");
    RecordingWindow window;
    ScriptedBoxes boxes;
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::up_to_date);
    // Slots are zero-based: Ad1 is slot 0 and Ad4 is slot 3. Only the entries whose part before
    // the bar is non-empty are shown.
    EXPECT_EQ(window.picture_visible, (std::map<int, bool>{{0, true}, {3, true}}));
    EXPECT_EQ(window.picture[0], png_bytes);
    EXPECT_EQ(window.picture[3], "");  // neither https nor http: visible and empty
    // Only Text1 qualifies. Its shown part loses its space, as the other desk texts do.
    EXPECT_EQ(window.text_shown, (std::map<int, std::string>{{0, toGbk("新品上架")}}));
}

// Icons and ads whose https address fails are fetched again over http. With
// the default ports the retry reaches another server: a plain one on port 80.
TEST_F(ReleaseCheck, IconAndPictureRetryOverHttp)
{
    auto plain = std::make_unique<httplib::Server>();
    plain->Get("/logo.ico",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(ico_bytes, "image/x-icon"); });
    plain->Get("/ad.png",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(png_bytes, "image/png"); });
    // The http retry goes to the default port, so this test needs port 80 free and port 443
    // unanswered, or it skips.
    testtls::Running<httplib::Server> http80(std::move(plain), 80);
    if (!http80.ok())
        GTEST_SKIP() << "port 80 on 127.0.0.1 is taken";
    httplib::Client probe("127.0.0.1", 443);
    // A one-second timeout keeps the probe from stalling the test when 443 is filtered rather than
    // closed.
    probe.set_connection_timeout(1);
    if (probe.Get("/"))
        GTEST_SKIP() << "something answers on 127.0.0.1:443";

    // The upper-case "HTTPS" scheme with no port points at 443, where nothing listens, so the
    // https fetch fails and the retry over http reaches port 80.
    answer = record("23.8.12", "", ",\"Logo\":\"HTTPS://127.0.0.1/logo.ico\",\"Ad2\":\"https://127.0.0.1/ad.png|x\"");
    RecordingWindow window;
    ScriptedBoxes boxes;
    EXPECT_EQ(run(window, boxes), ReleaseOutcome::up_to_date);
    ASSERT_EQ(window.icon_attempts.size(), 2u);
    // The failed https fetch still reaches set_window_icon, with empty bytes, before the retry
    // delivers the icon.
    EXPECT_EQ(window.icon_attempts[0], "");
    EXPECT_EQ(window.icon, ico_bytes);
    // Ad2 is slot 1, and its picture also came from the retry on port 80.
    EXPECT_EQ(window.picture[1], png_bytes);

    // A logo that is no icon over https is retried too; the failed retry
    // leaves the window's own icon.
    answer = record("23.8.12", "", ",\"Logo\":\"" + base() + "/not-an-icon.ico\"");
    RecordingWindow second;
    EXPECT_EQ(run(second, boxes), ReleaseOutcome::up_to_date);
    // Two attempts: the HTML body over https, then the http retry, and neither is accepted.
    EXPECT_EQ(second.icon_attempts.size(), 2u);
    EXPECT_EQ(second.icon, "");
}

}  // namespace
