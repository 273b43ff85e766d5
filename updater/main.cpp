// Brevmo: fetches the newest desk package from the release server and
// installs it over the desk in its own folder.
//
// Environment (for tests and packaging):
//   BREVMO_RUN_DIR        the installation folder; default: this program's folder
//   TARNWICK_DESKTOP_DIR  where the launcher goes; default: the XDG desktop folder
//   TARNWICK_CA_BUNDLE    CA file trusted for https (see support/http.h)
// The release server comes from "hosts.ini" in the installation folder
// (release_server=host[:port]).
#include "config/hosts.h"
#include "release/qt_message_boxes.h"
#include "updater/desktop_shortcut.h"
#include "updater/updater_window.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevmo"));

    std::string run_dir = QCoreApplication::applicationDirPath().toStdString();
    if (const char* dir = std::getenv("BREVMO_RUN_DIR"); dir && *dir)
        run_dir = dir;
    config::loadHostsFile(run_dir + "/hosts.ini");

    updater::UpdaterWindow* window = nullptr;
    release::QtMessageBoxes boxes;
    updater::UpdaterOptions options{run_dir, config::host(config::kind::release_server), updater::desktop_folder()};
    options.updater_name = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    window = new updater::UpdaterWindow(options, boxes);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->begin();
    return app.exec();
}
