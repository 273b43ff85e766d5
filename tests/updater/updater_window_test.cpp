// The updater's window against a loopback HTTPS release server: status texts
// and sizes while receiving, and every way a download or package fails.
#include "tests/common/files.h"
#include "tests/release/test_tls.h"
#include "test_zip.h"

#include "release/settings_file.h"
#include "support/http.h"
#include "support/text.h"
#include "updater/download_task.h"
#include "updater/updater_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Creates the one QApplication for the whole test binary on first call and never deletes it. argc
// and argv are static because Qt needs them to stay valid for as long as the application object
// lives.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "updater_window_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

// Message-box double that records each text it is asked to show and always answers ok, ignoring
// the title and buttons. Tests read `shown` to tell whether the window reported an error.
class RecordingBoxes : public release::MessageBoxes {
public:
    Answer show(const std::string& text, const std::string&, Buttons) override
    {
        shown.push_back(text);
        return Answer::ok;
    }
    std::vector<std::string> shown;
};

class UpdaterWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The application must exist before any widget is built, so it is created here before any
        // test runs.
        app();
        ca = new testtls::TestCa();
        ASSERT_TRUE(ca->ok);
        // Makes downloads trust the test CA, so the loopback SSLServer below passes certificate
        // checks while a server signed by any other CA does not.
        support::setCaBundle(ca->ca_file);
    }
    static void TearDownTestSuite() { delete ca; }

    void SetUp() override
    {
        // Each test gets a fresh temporary base holding the run directory, and TearDown removes
        // all of it.
        base = testtls::make_temp_dir("tarnwick-updwin");
        run = base / "run";
        fs::create_directories(run);
        auto server = std::make_unique<httplib::SSLServer>(ca->cert_file.c_str(), ca->key_file.c_str());
        // Release-record endpoint: it counts queries so a test can tell that the window has asked,
        // then answers with whatever `record` holds at that moment.
        server->Post("/Quillan/index.php", [this](const httplib::Request&, httplib::Response& res) {
            ++record_queries;
            // A release server that does not answer (until the test ends).
            for (int i = 0; i < 300 && hold_record && !release_cut; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res.set_content(record, "application/json");
        });
        // Any package the test made, under any name.
        server->Get(R"(/pkg/(.+))", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/zip");
        });
        // 3 210 000 bytes announced, 1 000 000 sent, a pause, then the line drops.
        server->Get("/cut.zip", [this](const httplib::Request&, httplib::Response& res) {
            // The announced length is 3 210 000 bytes, but the provider writes 100 000-byte
            // blocks. After ten blocks the offset reaches 1 000 000, and it then waits up to 45 ×
            // 100 ms before returning false, which ends the response short.
            res.set_content_provider(3210000, "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= 1000000) {
                                             for (int i = 0; i < 45 && !release_cut; ++i)
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                             return false;
                                         }
                                         const std::string block(100000, 'x');
                                         sink.write(block.data(), block.size());
                                         return true;
                                     });
        });
        // Chunked: no size announced, data arrives all the same.
        server->Get("/chunked.zip", [](const httplib::Request&, httplib::Response& res) {
            // Four blocks of 50 000 bytes reach offset 200 000, and then sink.done() ends the
            // body. No Content-Length is ever sent.
            res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 200000) {
                    sink.done();
                    return true;
                }
                const std::string block(50000, 'y');
                sink.write(block.data(), block.size());
                return true;
            });
        });
        // N bytes announced; more than a few MB are never sent (the line
        // stalls, then drops, once that much has gone).
        server->Get(R"(/sized/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            // The size comes from the URL, so one route serves any announced length; a 3 GiB
            // figure costs nothing because sending stops at 4 000 000 bytes.
            const std::size_t total = std::stoull(req.matches[1]);
            res.set_content_provider(total, "application/zip",
                                     [this, total](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= std::min<std::size_t>(total, 4000000)) {
                                             for (int i = 0; i < 300 && !release_cut; ++i)
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                             return false;
                                         }
                                         // The last block is trimmed to total − offset, so a small
                                         // total such as 300 000 is sent exactly. A failed write
                                         // ends the provider.
                                         const std::string block(std::min<std::size_t>(64 * 1024, total - offset), 'p');
                                         return sink.write(block.data(), block.size());
                                     });
        });
        // No size announced and no end: data for as long as it is taken.
        server->Get("/endless.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
                // Keeps streaming 64 KiB blocks until the client stops reading or the test ends.
                // Only a client-side limit can stop this download.
                if (release_cut)
                    return false;
                const std::string block(64 * 1024, 'e');
                return sink.write(block.data(), block.size());
            });
        });
        // The semicolon is part of the route's path, used to check how the local name is derived
        // from it.
        server->Get("/files/pkg.zip;", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, 'z'), "application/zip");
        });
        server->Get("/escape.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(escape_zip, "application/zip");
        });
        // From here the server runs on a port picked at start; url() and open_window() read that
        // port through `https`.
        https = std::make_unique<testtls::Running<httplib::SSLServer>>(std::move(server));
        ASSERT_TRUE(https->ok());
    }
    void TearDown() override
    {
        // Set before the server is reset, so any handler still sleeping in one of its wait loops
        // returns first, instead of holding teardown for up to 30 s.
        release_cut = true;
        https.reset();
        fs::remove_all(base);
    }

    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(https->port()) + path;
    }
    void serve_record(const std::string& package_url)
    {
        // The URL is pasted in unescaped; this works because every address used here is plain
        // ASCII without quotes or backslashes. Softname is the name the installed desk is started
        // under.
        record = "{\"Softname\":\"采集宝\",\"Updataurl\":\"" + package_url + "\"}";
    }

    std::unique_ptr<updater::UpdaterWindow> open_window(RecordingBoxes& boxes, updater::UnpackLimits limits = {})
    {
        // Options are the run directory, the release server as host:port and a desktop directory
        // that does not exist yet. The limits default to an empty UnpackLimits unless a test
        // passes its own.
        updater::UpdaterOptions options{run.string(), "127.0.0.1:" + std::to_string(https->port()),
                                        (base / "Desktop").string()};
        options.limits = limits;
        auto window = std::make_unique<updater::UpdaterWindow>(options, boxes);
        window->show();
        // begin() is what starts the update; a window only built and shown stays in its initial
        // state, as the first test checks.
        window->begin();
        return window;
    }

    // The label must exist under that object name, since findChild's result is used without a
    // check.
    QString text(QWidget& w, const char* name) { return w.findChild<QLabel*>(QString::fromUtf8(name))->text(); }

    // Waits until the download-state label reads `expected`.
    bool wait_state(QWidget& w, const char* expected, int ms = 15000)
    {
        // Polls under the Qt event loop, so the window's timer and signals keep running while the
        // test waits.
        return QTest::qWaitFor([&] { return text(w, "标签_下载状态") == QString::fromUtf8(expected); }, ms);
    }

    static testtls::TestCa* ca;
    fs::path base, run;
    std::unique_ptr<testtls::Running<httplib::SSLServer>> https;
    std::string record;
    std::string escape_zip;
    std::string package;
    std::atomic<bool> release_cut{false};
    std::atomic<bool> hold_record{false};
    std::atomic<int> record_queries{0};
};

testtls::TestCa* UpdaterWindowTest::ca = nullptr;

// Files the download left in the run directory under its temporary names.
std::vector<std::string> partial_files(const fs::path& dir)
{
    std::vector<std::string> names;
    // rfind(prefix, 0) == 0 is a starts-with test, so only names that begin with the temporary
    // prefix are counted.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".brevmo-package-", 0) == 0)
            names.push_back(e.path().filename().string());
    return names;
}

// A desk program that, when started, writes `marker` beside itself.
std::string desk_script(const std::string& marker)
{
    // The cd makes the marker appear in the script's own directory, whatever directory it was
    // started from.
    return "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo started > " + marker + "\n";
}

bool wait_file(const fs::path& p)
{
    return QTest::qWaitFor([&] { return fs::exists(p); }, 10000);
}

TEST_F(UpdaterWindowTest, WindowHasItsDesignControls)
{
    RecordingBoxes boxes;
    // Built with an empty server and desktop and never begun, so only the constructor's layout and
    // initial texts are checked.
    updater::UpdaterWindow w({run.string(), "", ""}, boxes);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("自动更新系统"));
    EXPECT_EQ(w.size(), QSize(385, 165));
    EXPECT_EQ(text(w, "state"), QStringLiteral("准备更新"));
    const char* captions[][2] = {{"透明标签2", "下载状态："},
                                 {"透明标签3", "已经下载："},
                                 {"透明标签4", "文件大小："},
                                 {"透明标签1", "下载速度："}};
    for (auto& c : captions)
        EXPECT_EQ(text(w, c[0]), QString::fromUtf8(c[1]));
    EXPECT_NE(w.findChild<QProgressBar*>(QStringLiteral("进度条1")), nullptr);
    auto* timer = w.findChild<QTimer*>(QStringLiteral("时钟1"));
    ASSERT_NE(timer, nullptr);
    // The clock only starts once begin() is called.
    EXPECT_FALSE(timer->isActive());
}

TEST_F(UpdaterWindowTest, NoReleaseRecordMeansStartFailed)
{
    record = "not json";
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, 15000));
    // The box text is compared in GBK, which is the encoding the window hands to the message
    // boxes.
    EXPECT_EQ(boxes.shown[0], support::toGbk("启动失败"));
    EXPECT_FALSE(w->findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
    EXPECT_TRUE(w->isVisible());
    // The settings file was written all the same.
    EXPECT_EQ(release::read_account(run.string()), "quobra07");
}

TEST_F(UpdaterWindowTest, StartCleansWhatAKilledUpdaterLeft)
{
    test_support::writeFile(run / "Quillan", "new desk");
    test_support::writeFile(run / ".brevmo-staging/data/readme.txt", "unpacked");
    // A backup with no journal beside it counts as finished, so the new Quillan stays and only the
    // leftover directory goes.
    test_support::writeFile(run / ".brevmo-backup/Quillan", "old desk");  // replaced completely: no journal
    test_support::writeFile(run / ".brevmo-package-Xb91Qz", "part of a download");
    record = "not json";
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    // Checked straight after open_window, before any waiting, so the cleanup is already done when
    // begin() returns.
    EXPECT_FALSE(fs::exists(run / ".brevmo-staging"));
    EXPECT_FALSE(fs::exists(run / ".brevmo-backup"));
    EXPECT_TRUE(partial_files(run).empty());
    EXPECT_EQ(test_support::readFile(run / "Quillan"), "new desk");
    // Waiting for the failure box lets the window settle before teardown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, 15000));
}

TEST_F(UpdaterWindowTest, DownloadCutShortShowsProgressThenFails)
{
    serve_record(url("/cut.zip"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    ASSERT_TRUE(wait_state(*w, "数据下载中..."));
    // While the server pauses after 1 000 000 bytes the figures settle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(*w, "标签_已下载") == QStringLiteral("976.56 KB"); }, 5000));
    EXPECT_EQ(text(*w, "标签_总大小"), QStringLiteral("3.06 MB"));
    EXPECT_EQ(w->findChild<QProgressBar*>(QStringLiteral("进度条1"))->value(), 31);
    // Received into a temporary name in the run directory.
    EXPECT_FALSE(fs::exists(run / "cut.zip"));
    EXPECT_EQ(partial_files(run).size(), 1u);
    // Lets the cut.zip handler return false, so the connection drops with 2 210 000 bytes still
    // owed.
    release_cut = true;
    ASSERT_TRUE(wait_state(*w, "下载异常"));
    EXPECT_TRUE(partial_files(run).empty());
    // A failed download is shown only in the state label; no message box appears.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());  // keeps ticking, nothing else
}

TEST_F(UpdaterWindowTest, DownloadWithoutAnnouncedSizeFails)
{
    serve_record(url("/chunked.zip"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    ASSERT_TRUE(wait_state(*w, "下载异常"));
    EXPECT_FALSE(fs::exists(run / "chunked.zip"));
    // Without a Content-Length the total stays zero, and the window treats the download as failed
    // even though the body did end properly.
    EXPECT_EQ(text(*w, "标签_总大小"), QStringLiteral("0 B"));
}

// The package is held to the unpack bound and the free space of the run
// directory: announced larger, it is refused when the headers are in;
// unannounced, it is cut once that many bytes have come.
TEST_F(UpdaterWindowTest, DownloadIsBoundedByTheUnpackBoundAndTheFreeSpace)
{
    // 300 000 bytes serves as both the unpack bound and the free space. `plenty` (2^40) stands for
    // no practical limit on the other side.
    const std::uint64_t bound = 300000;
    const std::uint64_t plenty = std::uint64_t{1} << 40;
    const std::int64_t three_gib = std::int64_t{3} << 30;
    const struct {
        const char* what;
        std::string path;
        updater::UnpackLimits limits;
        int state;
        std::int64_t total;
    } cases[] = {
        {"announced over the bound",
         "/sized/" + std::to_string(bound + 1),
         {bound, plenty},
         updater::DownloadStatus::failed,
         static_cast<std::int64_t>(bound + 1)},
        {"announced over the free space",
         "/sized/" + std::to_string(bound + 1),
         {plenty, bound},
         updater::DownloadStatus::failed,
         static_cast<std::int64_t>(bound + 1)},
        {"announced exactly the bound and the free space",
         "/sized/" + std::to_string(bound),
         {bound, bound},
         updater::DownloadStatus::complete,
         static_cast<std::int64_t>(bound)},
        {"unannounced, past the bound", "/endless.zip", {bound, plenty}, updater::DownloadStatus::failed, 0},
        {"unannounced, past the free space", "/endless.zip", {plenty, bound}, updater::DownloadStatus::failed, 0},
        {"announced over 2 GiB, real bounds",
         "/sized/" + std::to_string(three_gib),
         {},
         updater::DownloadStatus::failed,
         three_gib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        updater::DownloadTask task;
        // The third argument is the local name and the fourth the limits; the first member of
        // UnpackLimits is max_total and the second the free space.
        ASSERT_TRUE(task.start(url(c.path), run.string(), {}, c.limits));
        // Any state ordered at or after complete counts as finished, which takes in both complete
        // and failed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return task.status().state >= updater::DownloadStatus::complete; }, 15000));
        const auto status = task.status();
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.total, c.total);
        // Whatever happened, no more bytes than the tighter limit may reach the disk. An empty
        // free_space counts as no limit at all.
        const std::uint64_t most = std::min(c.limits.max_total, c.limits.free_space.value_or(UINT64_MAX));
        EXPECT_LE(static_cast<std::uint64_t>(status.downloaded), most);
        if (c.state == updater::DownloadStatus::complete) {
            // Only the case announcing exactly 300 000 bytes completes. Its file is removed so the
            // next case starts with an empty run directory.
            EXPECT_EQ(fs::file_size(status.local_path), bound);
            fs::remove(status.local_path);
        }
        // After each case, complete or failed, no temporary file may remain in the run directory.
        EXPECT_TRUE(partial_files(run).empty());
    }

    // The window says so as for any failed download.
    for (const std::string& path : {"/sized/" + std::to_string(bound + 1), std::string("/endless.zip")}) {
        SCOPED_TRACE(path);
        serve_record(url(path));
        RecordingBoxes boxes;
        auto w = open_window(boxes, {bound, plenty});
        ASSERT_TRUE(wait_state(*w, "下载异常"));
        // A refusal on size happens during the download, so the main state label never gets past
        // its first text.
        EXPECT_EQ(text(*w, "state"), QStringLiteral("准备更新"));  // never got to unpacking
        EXPECT_TRUE(partial_files(run).empty());
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(UpdaterWindowTest, PackageOnlyOverVerifiedHttps)
{
    // Plain http, and https from a server the trusted CA did not certify.
    auto plain = std::make_unique<httplib::Server>();
    plain->Get("/pkg.zip",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("PK", "application/zip"); });
    testtls::Running<httplib::Server> http(std::move(plain));
    ASSERT_TRUE(http.ok());
    testtls::TestCa other;
    ASSERT_TRUE(other.ok);
    auto stranger = std::make_unique<httplib::SSLServer>(other.cert_file.c_str(), other.key_file.c_str());
    stranger->Get("/pkg.zip",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("PK", "application/zip"); });
    testtls::Running<httplib::SSLServer> untrusted(std::move(stranger));
    ASSERT_TRUE(untrusted.ok());

    // Three ways the package address can fail: plain http, https with a certificate from a CA that
    // was not installed, and a scheme that is neither.
    for (const std::string& address : {"http://127.0.0.1:" + std::to_string(http.port()) + "/pkg.zip",
                                       "https://127.0.0.1:" + std::to_string(untrusted.port()) + "/pkg.zip",
                                       std::string("ftp://127.0.0.1/pkg.zip")}) {
        SCOPED_TRACE(address);
        serve_record(address);
        RecordingBoxes boxes;
        auto w = open_window(boxes);
        ASSERT_TRUE(wait_state(*w, "下载异常"));
        EXPECT_FALSE(fs::exists(run / "pkg.zip"));
    }
}

TEST_F(UpdaterWindowTest, CompleteDownloadDropsATrailingSemicolon)
{
    updater::DownloadTask task;
    // The requested name ends in ";". Once the download is done the file is renamed without it, as
    // long as that name is free.
    ASSERT_TRUE(task.start(url("/files/pkg.zip;"), run.string(), "pkg.zip;"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.status().state >= updater::DownloadStatus::complete; }, 15000));
    const auto status = task.status();
    EXPECT_EQ(status.state, updater::DownloadStatus::complete);
    EXPECT_EQ(status.total, 5000);
    EXPECT_EQ(status.downloaded, 5000);
    EXPECT_EQ(status.local_path, (run / "pkg.zip").string());
    EXPECT_EQ(test_support::readFile(run / "pkg.zip"), std::string(5000, 'z'));
    EXPECT_FALSE(fs::exists(run / "pkg.zip;"));

    updater::DownloadTask refused;
    // An empty address makes start() return false, so status() has nothing to wait on.
    EXPECT_FALSE(refused.start("", run.string(), "x.zip"));  // no address: the task is not accepted

    // The name without ";" already taken: that file stays, the download keeps its own name.
    fs::remove(run / "pkg.zip");
    test_support::writeFile(run / "pkg.zip", "someone else's");
    updater::DownloadTask again;
    ASSERT_TRUE(again.start(url("/files/pkg.zip;"), run.string(), "pkg.zip;"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.status().state >= updater::DownloadStatus::complete; }, 15000));
    EXPECT_EQ(again.status().state, updater::DownloadStatus::complete);
    EXPECT_EQ(again.status().local_path, (run / "pkg.zip;").string());
    EXPECT_EQ(test_support::readFile(run / "pkg.zip"), "someone else's");
    EXPECT_EQ(test_support::readFile(run / "pkg.zip;"), std::string(5000, 'z'));
}

TEST_F(UpdaterWindowTest, PackageWithEscapingEntryInstallsNothing)
{
    const fs::path made = base / "escape-src.zip";
    // 0100755 is a regular file with rwxr-xr-x. The "../escape" entry would land beside the run
    // directory if unpacking honoured it.
    ASSERT_TRUE(
        testzip::write_zip(made.string(), {{"Quillan", "#!/bin/sh\ntouch started\n", 0100755}, {"../escape", "x"}}));
    escape_zip = test_support::readFile(made);
    fs::remove(made);
    serve_record(url("/escape.zip"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    // The window has reached unpacking. The short wait gives any late write a chance to show up
    // before the checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(*w, "state") == QStringLiteral("开始解压"); }, 15000));
    QTest::qWait(100);
    // A bad entry rejects the whole package: nothing is extracted, not even the valid Quillan
    // entry, nothing is started and no desktop directory is made.
    EXPECT_FALSE(fs::exists(base / "escape"));
    EXPECT_FALSE(fs::exists(run / "Quillan"));
    EXPECT_FALSE(fs::exists(run / "采集宝"));
    EXPECT_FALSE(fs::exists(run / "escape.zip"));
    EXPECT_FALSE(fs::exists(base / "Desktop"));
    EXPECT_EQ(w->started_program(), "");
    // An unpack failure is reported through the same state label text as a download failure.
    EXPECT_EQ(text(*w, "标签_下载状态"), QStringLiteral("下载异常"));
    EXPECT_TRUE(w->isVisible());
}

TEST_F(UpdaterWindowTest, DownloadNeverWritesOverAFileOfTheRunDirectory)
{
    // The package is named like the host map; the download goes elsewhere
    // and the host map stays as it was.
    const fs::path made = base / "made.zip";
    ASSERT_TRUE(testzip::write_zip(made.string(), {{"Quillan", desk_script("new.txt"), 0100755}}));
    package = test_support::readFile(made);
    const std::string hosts = "release_server=example.localhost\n";
    test_support::writeFile(run / "hosts.ini", hosts);
    // The package URL ends in the name of a file that already sits in the run directory.
    serve_record(url("/pkg/hosts.ini"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    // Install and start still succeed; only the download's local name avoids the existing file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->started_program().empty(); }, 15000));
    EXPECT_EQ(test_support::readFile(run / "hosts.ini"), hosts);
    EXPECT_TRUE(wait_file(run / "new.txt"));
    EXPECT_TRUE(partial_files(run).empty());

    // The download task itself: a name already there is a failed download.
    updater::DownloadTask task;
    // Called directly, with that existing name given as the local file name, the task fails rather
    // than writing over it.
    ASSERT_TRUE(task.start(url("/pkg/hosts.ini"), run.string(), "hosts.ini"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.status().state >= updater::DownloadStatus::complete; }, 15000));
    EXPECT_EQ(task.status().state, updater::DownloadStatus::failed);
    EXPECT_EQ(test_support::readFile(run / "hosts.ini"), hosts);
}

TEST_F(UpdaterWindowTest, WindowsMadePackageInstallsARunnableDesk)
{
    const fs::path made = base / "made.zip";
    // The final true builds the archive as written on Windows: "\" as separator and no Unix modes.
    // The installer must still split paths on "\" and make the programs executable.
    ASSERT_TRUE(testzip::write_zip(made.string(),
                                   {
                                       {"Quillan", desk_script("started.txt")},
                                       {"Brevmo", "#!/bin/sh\n"},
                                       {"data\\readme.txt", "new data"},
                                   },
                                   true));
    package = test_support::readFile(made);
    serve_record(url("/pkg/Quillan_24.1.zip"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->started_program().empty(); }, 15000));
    // The package entry Quillan is started from the path named by the record's Softname.
    EXPECT_EQ(w->started_program(), (run / "采集宝").string());
    EXPECT_TRUE(wait_file(run / "started.txt"));  // it really ran
    // Brevmo was given no mode in the archive, yet it ends up executable for its owner.
    EXPECT_TRUE((fs::status(run / "Brevmo").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "new data");
}

TEST_F(UpdaterWindowTest, PackageWhoseLastEntryCannotBeWrittenKeepsTheOldDesk)
{
    test_support::writeFile(run / "采集宝", desk_script("old.txt"));
    fs::permissions(run / "采集宝", fs::perms::owner_all);
    test_support::writeFile(run / "data/readme.txt", "old data");
    // A folder named zlast already exists, so the package's file entry zlast, its last entry,
    // cannot be written.
    test_support::writeFile(run / "zlast/inside.txt", "a folder");
    const fs::path made = base / "made.zip";
    ASSERT_TRUE(testzip::write_zip(made.string(), {
                                                      {"Quillan", desk_script("new.txt"), 0100755},
                                                      {"data/readme.txt", "new data"},
                                                      {"zlast", "cannot be written over a folder"},
                                                  }));
    package = test_support::readFile(made);
    serve_record(url("/pkg/Quillan_24.1.zip"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    ASSERT_TRUE(wait_state(*w, "下载异常"));
    // The failure rolls back every entry already placed and then starts the old desk, which writes
    // old.txt.
    EXPECT_EQ(w->started_program(), (run / "采集宝").string());
    EXPECT_TRUE(wait_file(run / "old.txt"));
    EXPECT_FALSE(fs::exists(run / "new.txt"));
    EXPECT_EQ(test_support::readFile(run / "采集宝"), desk_script("old.txt"));
    EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "old data");
    // Quillan, which the package would have added, is gone after the rollback.
    EXPECT_FALSE(fs::exists(run / "Quillan"));
    EXPECT_TRUE(partial_files(run).empty());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(UpdaterWindowTest, ClosingDuringTheReleaseQueryEndsPromptly)
{
    // The release server now holds its answer for up to 30 s, so the window is still waiting on it
    // when it is closed.
    hold_record = true;
    serve_record(url("/pkg/none.zip"));
    RecordingBoxes boxes;
    auto w = open_window(boxes);
    // Waiting for the server to see the query, plus 300 ms, makes sure the close lands while the
    // request is in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return record_queries > 0; }, 10000));
    QTest::qWait(300);
    const auto began = std::chrono::steady_clock::now();
    w->close();
    w.reset();
    const auto took = std::chrono::steady_clock::now() - began;
    // Closing and destroying the window must not wait out the server's 30-second hold.
    EXPECT_LT(took, std::chrono::seconds(2));
    // A query ended by closing the window does not count as a start failure.
    EXPECT_TRUE(boxes.shown.empty());  // no "启动失败" for a query the user ended
    EXPECT_TRUE(partial_files(run).empty());
}

}  // namespace
