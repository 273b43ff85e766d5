/*
 * Drives a real QtWebEngine view against the shared sandbox so tests can load pages, run scripts
 * and watch the requests made. sharedSandbox starts the sandbox once and records its key
 * fingerprint in spkiHash; app() needs that fingerprint in the Chromium flags before it creates
 * the one QApplication. Each ScriptBrowser owns a profile, page and view through Impl, with a
 * RequestLog filled from the engine's IO thread and counters bumped by certificate and load
 * signals. Every waiting method spins pump() in short slices until a counter, flag or page
 * condition changes or the time runs out.
 */
#include "script_browser.h"

#include "desk/platforms/page_scripts.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QMutex>
#include <QWebEngineView>

#include <cstdlib>
#include <iostream>

namespace testing_support {
namespace {

// Base64 SHA-256 of the sandbox's leaf key, set once by sharedSandbox and read both for the
// Chromium flag and by every certificate check.
std::string spkiHash;

QApplication& app()
{
    static int argc = 1;
    static char name[] = "page_scripts_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // Must run first: it fills spkiHash, which the flag below needs before the engine reads
        // QTWEBENGINE_CHROMIUM_FLAGS.
        sharedSandbox();
        // Only the sandbox's own leaf is trusted, by its key.
        std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
        // Appended, so flags already in the environment are kept.
        flags += " --ignore-certificate-errors-spki-list=" + spkiHash;
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// SHA-256 over the certificate's SubjectPublicKeyInfo, base64: the same
// fingerprint the Chromium flag names.
QString spkiOf(const QSslCertificate& cert)
{
    const QByteArray der = cert.publicKey().toDer();
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
}

// Records the addresses the engine asks for (called on the IO thread).
class RequestLog : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // Held because this runs on the IO thread while requests() and clearRequests() use the
        // list on the test thread.
        QMutexLocker lock(&mutex);
        urls << info.requestUrl().toString(QUrl::FullyEncoded);
    }
    QMutex mutex;
    QStringList urls;
};

}  // namespace

sandbox::Sandbox& sharedSandbox()
{
    static sandbox::Sandbox* box = [] {
        auto* b = new sandbox::Sandbox;
        if (!b->start({})) {
            std::cerr << "sandbox: " << b->error() << std::endl;
            std::abort();
        }
        spkiHash = b->spkiSha256();
        return b;
    }();
    return *box;
}

struct ScriptBrowser::Impl {
    // Declared first so it is destroyed last, after the profile that holds a pointer to it.
    RequestLog log;
    QWebEngineProfile profile;
    QWebEnginePage page{&profile};
    QWebEngineView view;
    int accepted = 0;
    int refused = 0;
    int loads = 0;
    bool lastLoadOk = false;
};

ScriptBrowser::ScriptBrowser(bool phone)
{
    app();
    impl_ = std::make_unique<Impl>();
    impl_->profile.setUrlRequestInterceptor(&impl_->log);
    impl_->view.setPage(&impl_->page);
    auto* page = impl_->view.page();
    QObject::connect(page, &QWebEnginePage::certificateError, [this](QWebEngineCertificateError error) {
        const auto chain = error.certificateChain();
        // Accepted only when the chain's first certificate carries the sandbox's key; an empty
        // chain or any other key is refused, and each outcome is counted.
        if (!chain.isEmpty() && spkiOf(chain.first()) == QString::fromStdString(spkiHash)) {
            ++impl_->accepted;
            error.acceptCertificate();
        } else {
            ++impl_->refused;
            error.rejectCertificate();
        }
    });
    QObject::connect(page, &QWebEnginePage::loadFinished, [this](bool ok) {
        ++impl_->loads;
        impl_->lastLoadOk = ok;
    });
    impl_->view.resize(phone ? QSize(393, 873) : QSize(1280, 900));
    impl_->view.show();
}

// Members go view, page, profile: each before what it uses.
ScriptBrowser::~ScriptBrowser() = default;

QStringList ScriptBrowser::requests() const
{
    QMutexLocker lock(&impl_->log.mutex);
    return impl_->log.urls;
}

void ScriptBrowser::clearRequests()
{
    QMutexLocker lock(&impl_->log.mutex);
    impl_->log.urls.clear();
}

bool ScriptBrowser::requested(const std::string& pattern) const
{
    const QString p = QString::fromStdString(pattern);
    for (const auto& u : requests())
        if (u.contains(p))
            return true;
    return false;
}

bool ScriptBrowser::waitForLoad(int timeoutMs)
{
    // Counts completed loads instead of watching a flag: with 3 loads before, the wait ends once a
    // fourth arrives and succeeds only if that one reported ok; a timeout returns false whatever
    // the last load said.
    const int before = impl_->loads;
    QElapsedTimer timer;
    timer.start();
    while (impl_->loads == before && timer.elapsed() < timeoutMs)
        pump(20);
    return impl_->loads != before && impl_->lastLoadOk;
}

bool ScriptBrowser::load(const QString& url, int timeoutMs)
{
    // Read before the navigation starts; loadFinished is delivered through the event loop, which
    // runs only inside pump(), so this load's finish cannot be missed.
    const int before = impl_->loads;
    impl_->view.load(QUrl(url));
    QElapsedTimer timer;
    timer.start();
    while (impl_->loads == before && timer.elapsed() < timeoutMs)
        pump(20);
    return impl_->loads != before && impl_->lastLoadOk;
}

QVariant ScriptBrowser::evaluate(const QString& script, int timeoutMs)
{
    bool done = false;
    QVariant value;
    // A script that throws comes back as an invalid value.
    impl_->view.page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        pump(10);
    return value;
}

QString ScriptBrowser::evaluateText(const QString& script, int timeoutMs)
{
    const QVariant v = evaluate(script, timeoutMs);
    // Worked cases: a thrown script or a JavaScript null gives empty text, 'abc' gives abc, {a:1}
    // gives {"a":1}, and the number 3 falls through to toString and gives 3.
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList)
        return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
    return v.toString();
}

bool ScriptBrowser::waitFor(const QString& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // The double negation turns any truthy result into a boolean; a condition that throws
        // yields an invalid value, reads as false and is simply polled again.
        if (evaluate("!!(" + condition + ")").toBool())
            return true;
        pump(50);
    }
    return false;
}

bool ScriptBrowser::waitForUrl(const QString& part, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Both must hold at the same poll, since the address can change before the new document
        // has finished loading.
        if (impl_->view.url().toString().contains(part) && evaluate("document.readyState").toString() == "complete")
            return true;
        pump(50);
    }
    return false;
}

void ScriptBrowser::keyCtrlEnd()
{
    // Key events reach the page only once its render widget has focus, which
    // offscreen comes some time after the load: repeat the keys until the
    // page has moved once (a page already at its end does not move and sees
    // no scroll event), and scroll by script as the last resort.
    const QString where = "window.scrollY";
    // Allows 4 pixels of slack: with innerHeight 900, scrollY 2096 and scrollHeight 3000, 2996 >=
    // 2996 counts as the end.
    const QString atEnd = "window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 4";
    if (evaluate(atEnd).toBool())
        return;
    const double before = evaluate(where).toDouble();
    impl_->view.activateWindow();
    // At most ten rounds of about 200 ms of pumping each before falling back to scrolling by
    // script.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QWidget* target = impl_->view.focusProxy() ? impl_->view.focusProxy() : &impl_->view;
        target->setFocus();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_End, Qt::ControlModifier);
        QCoreApplication::sendEvent(target, &down);
        pump(100);
        QCoreApplication::sendEvent(target, &up);
        pump(100);
        if (evaluate(where).toDouble() != before)
            return;
    }
    evaluate("window.scrollTo(0, document.documentElement.scrollHeight)");
}

QString ScriptBrowser::url() const { return impl_->view.url().toString(); }

int ScriptBrowser::acceptedCertificateErrors() const { return impl_->accepted; }

int ScriptBrowser::refusedCertificateErrors() const { return impl_->refused; }

void pump(int ms)
{
    // A local event loop that a single-shot timer quits after ms milliseconds, so signals, script
    // callbacks and timers run meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString script(const char* name) { return QString::fromStdString(desk::page_script(name)); }

}  // namespace testing_support
