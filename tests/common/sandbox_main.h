#pragma once
// The body of main() for a test program that runs the window desk against
// the sandbox sites: the sandbox on loopback with every host pointed at it,
// only its certificate trusted beyond the usual ones, then the tests.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdio>

#include "config/hosts.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "sandbox.h"

namespace test_support {

// Sets `box` to the running sandbox for as long as the tests run.
inline int runDeskTestsWithSandbox(int argc, char** argv, sandbox::Sandbox*& box)
{
    sandbox::Sandbox sandboxInstance;
    if (!sandboxInstance.start({})) {
        fprintf(stderr, "sandbox: %s\n", sandboxInstance.error().c_str());
        return 1;
    }
    box = &sandboxInstance;
    config::setHosts(box->hostMap());
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --ignore-certificate-errors-spki-list=" + QByteArray::fromStdString(box->spkiSha256());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    desk::qt::QtBrowserModule::prepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace test_support
