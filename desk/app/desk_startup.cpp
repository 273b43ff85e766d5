/*
 * Start-up steps a front calls in order: the engine's switches before the QApplication exists,
 * then the run and data folders and the optional hosts file, then the optional sandbox, which
 * rewires hosts, the CA bundle and engine flags, and last the desk's state and each platform's
 * pacing. Most of this is environment and process-wide configuration, so the order in which the
 * steps run matters.
 */
#include "desk/app/desk_startup.h"

#include <QByteArray>

#include "config/hosts.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/core/data_dir.h"
#include "desk/core/pacing.h"
#include "desk/core/page_defaults.h"
#include "desk/scraping/desk_store.h"
#include "support/http.h"

#ifdef TARNWICK_WITH_SANDBOX
#include "sandbox.h"
#endif

namespace desk {

void prepare_browser_engine(bool openDevToolsPort)
{
    if (openDevToolsPort)
        qt::QtBrowserModule::useOpenDevToolsPort();
    qt::QtBrowserModule::prepareProcess();
}

QApplication* make_application(char* programName)
{
    // Qt keeps references to both for the application's life.
    static int qtArgc = 1;
    static char* qtArgv[] = {programName, nullptr};
    return new QApplication(qtArgc, qtArgv);
}

void set_desk_folders(DeskState& desk, const std::string& runDir, const std::string& dataDirFromCommandLine)
{
    desk.runDir = runDir;
    desk.dataDir = resolve_data_dir(desk.runDir, dataDirFromCommandLine);
}

void load_desk_hosts(const DeskState& desk)
{
    // The result is ignored: a missing or unreadable file leaves the hosts as they already are.
    config::loadHostsFile(desk.runDir + "/hosts.ini");  // optional
}

bool sandbox_built_in()
{
#ifdef TARNWICK_WITH_SANDBOX
    return true;
#else
    return false;
#endif
}

support::Result<void> start_sandbox(const std::string& dataDir, const std::string& catalogueDir)
{
#ifdef TARNWICK_WITH_SANDBOX
    // Static so the sites keep running after this function returns, for the rest of the process.
    static sandbox::Sandbox sites;
    sandbox::Options options = sandbox::deskOptions(dataDir);
    options.catalogueDir = catalogueDir;
    if (!sites.start(options))
        return support::failure(sites.error());
    // Runs after start succeeds, so every host kind the sandbox names points at its loopback
    // sites.
    config::setHosts(sites.hostMap());
    // Trust the sandbox's own certificate and nothing else of its kind. The
    // engine reads its switches when it starts, before the first view.
    support::setCaBundle(sites.caPath());
    // Appends to any flags already in the environment instead of replacing them.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --ignore-certificate-errors-spki-list=" + QByteArray::fromStdString(sites.spkiSha256());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    return support::ok();
#else
    (void)dataDir;
    (void)catalogueDir;
    return support::failure("this build has no sandbox");
#endif
}

void prepare_desk_state(DeskState& desk)
{
    init_page_defaults(desk);
    install_product_tables(desk);
}

support::Result<void> load_desk_pacing(DeskState& desk, std::optional<Platform> platform, std::string_view overrides)
{
    auto table = read_pacing_file(desk.dataDir);
    if (!table)
        return support::failure(table.error());
    if (platform) {
        // The platform's enum value indexes the pacing table; only that platform's line takes the
        // overrides.
        auto& settings = (*table)[static_cast<std::size_t>(*platform)];
        auto merged = pacingWith(settings, overrides);
        // A bad override returns here, before any pacer has been given settings.
        if (!merged)
            return support::failure(merged.error());
        settings = *merged;
    }
    // Each platform's pacer takes its own line from the table.
    for (auto& state : desk.platforms)
        state.pacer.setSettings((*table)[static_cast<std::size_t>(state.platform)]);
    return support::ok();
}

}  // namespace desk
