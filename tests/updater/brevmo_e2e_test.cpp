// Brevmo as a real program, offscreen, against a loopback HTTPS release
// server: it downloads a package whose desk program is a small shell script,
// installs it, makes the launcher, starts the program and ends.
#include "tests/common/files.h"
#include "tests/release/test_tls.h"
#include "test_zip.h"

#include "support/text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Starts Brevmo offscreen over the given run and desktop folders, trusting the test CA.
void startBrevmo(QProcess& brevmo, const fs::path& run, const fs::path& desktop, const std::string& caFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BREVMO_RUN_DIR", QString::fromStdString(run.string()));
    env.insert("TARNWICK_DESKTOP_DIR", QString::fromStdString(desktop.string()));
    env.insert("TARNWICK_CA_BUNDLE", QString::fromStdString(caFile));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    brevmo.setProcessEnvironment(env);
    brevmo.setProcessChannelMode(QProcess::ForwardedChannels);
    brevmo.start(QStringLiteral(BREVMO_PROGRAM), {});
}

TEST(BrevmoEndToEnd, DownloadsInstallsAndStartsTheProduct)
{
    testtls::TestCa ca;
    ASSERT_TRUE(ca.ok);
    const fs::path base = testtls::make_temp_dir("tarnwick-brevmo");
    const fs::path run = base / "run", desktop = base / "Desktop";

    // The package: the desk program writes a marker beside itself when started.
    const fs::path made = base / "made.zip";
    ASSERT_TRUE(testzip::write_zip(
        made.string(),
        {
            {"Quillan", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo \"started $#\" > marker.txt\n", 0100755},
            {"data/", "", 040755},
            {"data/readme.txt", "new data"},
        }));
    const std::string package = test_support::readFile(made);
    const std::string logo = std::string("\0\0\1\0\1\0", 6) + "icon";

    std::mutex mutex;
    std::vector<std::string> bodies;
    auto server = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
    testtls::Running<httplib::SSLServer>* running = nullptr;
    server->Post("/Quillan/index.php", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard l(mutex);
            bodies.push_back(req.body);
        }
        const std::string host = "https://127.0.0.1:" + std::to_string(running->port());
        res.set_content("{\"Softname\":\"采集宝\",\"Updataurl\":\"" + host + "/files/Quillan_23.9.zip\",\"Logo\":\"" +
                            host + "/logo.ico\",\"Version\":\"23.9\"}",
                        "application/json; charset=utf-8");
    });
    server->Get("/files/Quillan_23.9.zip",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(package, "application/zip"); });
    server->Get("/logo.ico",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(logo, "image/x-icon"); });
    testtls::Running<httplib::SSLServer> https(std::move(server));
    running = &https;
    ASSERT_TRUE(https.ok());

    // The installation as it was: an older program under the product's name,
    // settings with more in them, an old launcher.
    test_support::writeFile(run / "采集宝", "old program");
    test_support::writeFile(run / "hosts.ini", "release_server=127.0.0.1:" + std::to_string(https.port()) + "\n");
    const std::string settings_before = support::toGbk("[窗口]\r\nx=1\r\n[服务器配置]\r\n配置=someone\r\n");
    test_support::writeFile(run / "Quillan_Align.ini", settings_before);
    test_support::writeFile(desktop / "采集宝.desktop", "old launcher");

    int argc = 1;
    char name[] = "brevmo_e2e_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QProcess brevmo;
    startBrevmo(brevmo, run, desktop, ca.ca_file);
    ASSERT_TRUE(brevmo.waitForStarted(10000));
    const bool ended = brevmo.waitForFinished(60000);
    if (!ended)
        brevmo.kill();
    ASSERT_TRUE(ended) << "Brevmo did not end after installing";
    EXPECT_EQ(brevmo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(brevmo.exitCode(), 0);

    // The started program writes its marker (it runs detached, so wait a little).
    for (int i = 0; i < 100 && !fs::exists(run / "marker.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test_support::readFile(run / "marker.txt"), "started 0\n");  // started with no arguments

    EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "new data");
    EXPECT_FALSE(fs::exists(run / "Quillan_23.9.zip"));  // package deleted
    EXPECT_FALSE(fs::exists(run / "Quillan"));           // renamed after the product
    EXPECT_EQ(test_support::readFile(run / "采集宝").rfind("#!/bin/sh", 0), 0u);
    EXPECT_EQ(test_support::readFile(run / "采集宝.ico"), logo);
    const std::string launcher = test_support::readFile(desktop / "采集宝.desktop");  // replaced
    EXPECT_NE(launcher.find("Exec=\"" + (run / "采集宝").string() + "\""), std::string::npos);
    EXPECT_NE(launcher.find("Icon=" + (run / "采集宝.ico").string()), std::string::npos);
    EXPECT_EQ(test_support::readFile(run / "Quillan_Align.ini"),
              support::toGbk("[窗口]\r\nx=1\r\n[服务器配置]\r\n配置=quobra07\r\n"));
    {
        std::lock_guard l(mutex);
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies[0], "type=updata&User=quobra07");
    }
    fs::remove_all(base);
}

// The two packages a release can go wrong with: one made on Windows (no
// Unix modes at all) installs a desk that runs; one whose last entry cannot
// be written installs nothing, and the old desk is started instead.
TEST(BrevmoEndToEnd, WindowsMadePackageAndUnwritableLastEntry)
{
    testtls::TestCa ca;
    ASSERT_TRUE(ca.ok);
    const auto script = [](const std::string& marker) {
        return "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo started > " + marker + "\n";
    };
    const struct {
        const char* what;
        std::vector<testzip::Entry> entries;
        bool windows;
        bool installs;
    } cases[] = {
        {"made on Windows",
         {{"Quillan", script("new.txt")}, {"Brevmo", "#!/bin/sh\n"}, {"data\\readme.txt", "new data"}},
         true,
         true},
        {"last entry cannot be written",
         {{"Quillan", script("new.txt"), 0100755}, {"data/readme.txt", "new data"}, {"zlast", "over a folder"}},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = testtls::make_temp_dir("tarnwick-brevmo");
        const fs::path run = base / "run";
        ASSERT_TRUE(testzip::write_zip((base / "made.zip").string(), c.entries, c.windows));
        const std::string package = test_support::readFile(base / "made.zip");

        auto server = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
        testtls::Running<httplib::SSLServer>* running = nullptr;
        server->Post("/Quillan/index.php", [&](const httplib::Request&, httplib::Response& res) {
            const std::string host = "https://127.0.0.1:" + std::to_string(running->port());
            res.set_content("{\"Softname\":\"采集宝\",\"Updataurl\":\"" + host + "/files/Quillan_24.1.zip\"}",
                            "application/json");
        });
        server->Get("/files/Quillan_24.1.zip", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/zip");
        });
        testtls::Running<httplib::SSLServer> https(std::move(server));
        running = &https;
        ASSERT_TRUE(https.ok());

        test_support::writeFile(run / "采集宝", script("old.txt"));
        fs::permissions(run / "采集宝", fs::perms::owner_all);
        test_support::writeFile(run / "data/readme.txt", "old data");
        test_support::writeFile(run / "zlast/inside.txt", "a folder");
        test_support::writeFile(run / "hosts.ini", "release_server=127.0.0.1:" + std::to_string(https.port()) + "\n");

        int argc = 1;
        char name[] = "brevmo_e2e_test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QProcess brevmo;
        startBrevmo(brevmo, run, base / "Desktop", ca.ca_file);
        ASSERT_TRUE(brevmo.waitForStarted(10000));

        // Whichever desk ends up installed is started and writes its marker.
        const fs::path marker = run / (c.installs ? "new.txt" : "old.txt");
        for (int i = 0; i < 600 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(fs::exists(marker));
        if (c.installs) {
            EXPECT_TRUE(brevmo.waitForFinished(30000));
            EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "new data");
            EXPECT_TRUE((fs::status(run / "Brevmo").permissions() & fs::perms::owner_exec) != fs::perms::none);
        } else {
            // The window stays open showing the failure; the installation is the old one.
            EXPECT_FALSE(brevmo.waitForFinished(1000));
            brevmo.kill();
            brevmo.waitForFinished(5000);
            EXPECT_EQ(test_support::readFile(run / "采集宝"), script("old.txt"));
            EXPECT_EQ(test_support::readFile(run / "data/readme.txt"), "old data");
            EXPECT_FALSE(fs::exists(run / "Quillan"));
            EXPECT_FALSE(fs::exists(run / "new.txt"));
        }
        fs::remove_all(base);
    }
}

}  // namespace
