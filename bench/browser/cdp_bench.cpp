// The desk's in-process DevTools channel against the WebSocket to the
// engine's TCP endpoint, on the same page in the same run:
//   ratio cdp evaluate: median Runtime.evaluate round trip, channel / socket
//   ratio cdp body:     a 5 MB XHR body captured through Fetch, channel / socket
// The endpoint is opened here only to have the baseline to measure against.
#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desk/browser/cdp/cdp_connection.h"
#include "desk/browser/cdp/cdp_fetch.h"
#include "desk/browser/cdp/cdp_session.h"
#include "desk/browser/cdp/cdp_transport.h"
#include "desk/browser/qt/devtools_channel.h"
#include "desk/browser/qt/qt_browser_module.h"

using namespace desk;

namespace {

// Polls done between event-loop slices of at most 5 ms. The timer is checked only after done, so a
// condition already met returns true even with a zero limit. Otherwise it returns false once more
// than limitMs have passed.
bool serveUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Sends the command and waits for its reply (the benchmark times the round trip only).
void call(cdp::Session& s, const std::string& method, cdp::Json params, int limitMs = 60000)
{
    // The reply's content is ignored; if the limit passes first, the call returns without a reply.
    bool done = false;
    s.send(method, std::move(params), [&](const support::Result<cdp::Json>&) { done = true; });
    serveUntil([&] { return done; }, limitMs);
}

double median(std::vector<double> v)
{
    // For an even count the upper middle is taken: {1,2,3,4} gives 3. Empty input gives 0.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median evaluate round trip in ms.
double evaluateRoundTrip(cdp::Session& s)
{
    // These 20 unmeasured calls keep first-call costs out of the median.
    for (int i = 0; i < 20; ++i)  // warm up
        call(s, "Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}});
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        call(s, "Runtime.evaluate", {{"expression", "1+" + std::to_string(i)}, {"returnByValue", true}});
        // nsecsElapsed keeps sub-millisecond precision: 1,250,000 ns becomes 1.25 ms.
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// Median time in ms from asking the page for the body to having it, captured.
double bodyCapture(cdp::Session& s, const std::string& url, std::size_t size)
{
    std::size_t got = 0;
    // Only a request whose URL equals url exactly is intercepted, and its captured size is stored
    // in got.
    cdp::FetchInterceptor fetch(
        s, [&](const std::string& u, const std::string&) { return u == url; },
        [&](const std::string&, const std::string&, cdp::CapturedBody body) { got = std::move(body).bytes().size(); });
    bool enabled = false;
    fetch.enable([&](const support::Result<cdp::Json>&) { enabled = true; });
    serveUntil([&] { return enabled; }, 30000);
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        // The reset keeps the previous sample's size from ending this sample's wait at once.
        got = 0;
        QElapsedTimer t;
        t.start();
        // No reply callback is given: the sample ends when the body is captured, not when the
        // evaluate answers.
        s.send("Runtime.evaluate",
               {{"expression", "fetch('" + url + "').then(r => r.text()).then(t => t.length)"},
                {"awaitPromise", true},
                {"returnByValue", true}},
               nullptr);
        // Only the exact size counts. A shorter capture leaves the wait running until it times
        // out, and the sample fails with -1.
        if (!serveUntil([&] { return got == size; }, 60000)) {
            std::fprintf(stderr, "body not captured\n");
            return -1;
        }
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    call(s, "Fetch.disable", cdp::Json::object());
    return median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    // The port returned by prepareProcess is the one queried for /json/list below.
    qt::QtBrowserModule::useOpenDevToolsPort();  // the baseline only
    const int port = qt::QtBrowserModule::prepareProcess();
    QApplication app(argc, argv);

    // A 5 MB JSON body on loopback.
    const std::size_t size = 5 * 1024 * 1024;
    // The 6-character prefix, size - 8 x's and the 2-character suffix make exactly size bytes (6 +
    // 5,242,872 + 2 = 5,242,880). bodyCapture waits for that exact count.
    std::string big = "{\"d\":\"";
    big.append(size - 8, 'x');
    big += "\"}";
    httplib::Server server;
    server.Get("/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>bench</p>", "text/html"); });
    server.Get("/big.json",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/json"); });
    const int sitePort = server.bind_to_any_port("127.0.0.1");
    // The server listens on its own thread, so the Qt event loop on this thread keeps running.
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string site = "http://127.0.0.1:" + std::to_string(sitePort);

    QWebEngineProfile profile;
    QWebEngineView view;
    view.setPage(new QWebEnginePage(&profile, &view));
    view.resize(800, 600);
    view.show();
    // The token in the URL fragment picks out this page, both for the channel's attachPage and
    // among the /json/list targets.
    const QString token = "cdp-bench-page";
    view.load(QUrl("about:blank#" + token));

    // The channel.
    qt::DevToolsChannel channel;
    cdp::Session viaChannel;
    // This text marks "no answer yet". The wait below ends when the session attaches or the
    // callback replaces the text with its error.
    std::string error = "not attached";
    channel.attachPage(token, [&](const support::Result<qt::DevToolsChannel::Attachment>& a) {
        error = a.error();
        if (a)
            viaChannel.attach(&channel.connection(), a->sessionId);
    });
    serveUntil([&] { return viaChannel.attached() || error != "not attached"; }, 60000);
    if (!viaChannel.attached()) {
        std::fprintf(stderr, "channel: %s\n", error.c_str());
        return 1;
    }

    // The socket.
    QNetworkAccessManager net;
    QString wsUrl;
    // Each attempt requests the target list again and waits up to 5 s for it, until a target's url
    // holds the token. After 30 s wsUrl may still be empty, and the socket then does not open.
    serveUntil(
        [&] {
            QNetworkReply* r = net.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/json/list").arg(port))));
            serveUntil([&] { return r->isFinished(); }, 5000);
            for (const auto& t : QJsonDocument::fromJson(r->readAll()).array())
                if (t.toObject().value("url").toString().contains(token))
                    wsUrl = t.toObject().value("webSocketDebuggerUrl").toString();
            r->deleteLater();
            return !wsUrl.isEmpty();
        },
        30000);
    auto transport = std::make_unique<cdp::WebSocketTransport>();
    // The raw pointer stays usable after ownership moves into the Connection. onOpened is set
    // before open is called.
    auto* raw = transport.get();
    cdp::Connection socketConnection(std::move(transport));
    bool open = false;
    raw->onOpened = [&] { open = true; };
    raw->open(QUrl(wsUrl));
    if (!serveUntil([&] { return open; }, 30000)) {
        std::fprintf(stderr, "socket did not open\n");
        return 1;
    }
    cdp::Session viaSocket;
    // No session id is passed here, unlike the channel's attachment.
    viaSocket.attach(&socketConnection);

    // The token stays in the fragment. The condition that never holds just serves events for 1.5
    // s, letting the page load, so later fetches of /big.json come from the site's own origin.
    call(viaChannel, "Page.navigate", {{"url", site + "/#" + token.toStdString()}});
    serveUntil([&] { return false; }, 1500);

    // Both sessions drive the same page, one after the other: channel first, then socket.
    const double evalChannel = evaluateRoundTrip(viaChannel);
    const double evalSocket = evaluateRoundTrip(viaSocket);
    const double bodyChannel = bodyCapture(viaChannel, site + "/big.json", big.size());
    const double bodySocket = bodyCapture(viaSocket, site + "/big.json", big.size());

    std::printf("cdp evaluate round trip: channel %.3f ms, socket %.3f ms\n", evalChannel, evalSocket);
    std::printf("cdp 5 MB body: channel %.1f ms, socket %.1f ms\n", bodyChannel, bodySocket);
    // A socket figure of 0, or -1 from a failed capture, prints a ratio of 0.
    std::printf("ratio cdp evaluate: %.2f\n", evalSocket > 0 ? evalChannel / evalSocket : 0);
    std::printf("ratio cdp body: %.2f\n", bodySocket > 0 ? bodyChannel / bodySocket : 0);
    std::fflush(stdout);

    // stop ends listen_after_bind on the serving thread, so the join can return.
    server.stop();
    serving.join();
    return 0;
}
