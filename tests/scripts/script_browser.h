#pragma once
// A real QtWebEngine view on the sandbox for running page scripts: loads a
// page, evaluates a script and hands back its value as JSON text, and sends
// keys. Trusts exactly the sandbox's leaf certificate.
#include "sandbox.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QWebEngineView;

namespace testing_support {

// Starts the sandbox once per test program and the Qt application after it
// (the Chromium flags must name the sandbox's certificate before the engine
// starts).
sandbox::Sandbox& sharedSandbox();

class ScriptBrowser {
public:
    // `phone` sizes the view as the Pinduoduo browser's emulated phone.
    explicit ScriptBrowser(bool phone = false);
    ~ScriptBrowser();

    bool load(const QString& url, int timeoutMs = 20000);
    // The script's completion value; an invalid QVariant when it threw.
    QVariant evaluate(const QString& script, int timeoutMs = 10000);
    // The completion value as the desk sees it: an object or array as its
    // compact JSON text, a string as itself, anything else as JSON; empty
    // text when the script threw.
    QString evaluateText(const QString& script, int timeoutMs = 10000);
    // Polls a boolean expression until it holds.
    bool waitFor(const QString& condition, int timeoutMs = 10000);
    // Waits for the next completed navigation.
    bool waitForLoad(int timeoutMs = 20000);
    // Waits until the address holds `part` and that page has loaded.
    bool waitForUrl(const QString& part, int timeoutMs = 20000);
    void keyCtrlEnd();
    QString url() const;
    // Every address the engine requested (pages, scripts, fetches), in order.
    QStringList requests() const;
    void clearRequests();
    // True when some requested address holds `pattern`.
    bool requested(const std::string& pattern) const;
    // Certificate errors the view accepted / refused.
    int acceptedCertificateErrors() const;
    int refusedCertificateErrors() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the event loop for a while.
void pump(int ms);

// A page script from the compiled-in set, as QString.
QString script(const char* name);

}  // namespace testing_support
