/*
 * Drives the updater from start to finish. begin claims the run directory, writes the settings
 * file and fetches the release record on a helper thread, then hands the record back to the GUI
 * thread through a queued call that starts the download. A one-second timer polls the download and
 * fills the labels. On completion, install_package unpacks the package, picks the desk's file name
 * with program_name, renames the delivered desk to it, writes the logo and launcher, starts the
 * program and closes. The thread and the window share cancel_fetch_; closing sets it and joins the
 * thread.
 */
#include "updater/updater_window.h"

#include "release/settings_file.h"
#include "support/http.h"
#include "support/text.h"
#include "updater/desktop_shortcut.h"
#include "updater/format_size.h"
#include "updater/unpack_package.h"

#include <QCloseEvent>
#include <QProcess>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace updater {
namespace {

QLabel* make_label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(x, y, w, h);
    return label;
}

}  // namespace

// The checks run in order, and the first one that matches returns "Quillan". For example,
// "hosts.ini" is refused by the list below. A name the package itself delivered is refused because
// the later rename would overwrite that file.
std::string program_name(const std::string& product_gbk, const std::string& run_dir, const std::string& updater_name,
                         const std::vector<std::string>& delivered)
{
    static const std::string own = "Quillan";
    const std::string name = support::toUtf8(product_gbk);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return own;
    // Control characters (bytes below 0x20) are refused; bytes of 0x80 and above pass, so UTF-8
    // names survive.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return own;
    if (name == own)
        return own;
    // Files of the installation the desk must not replace.
    if (name == updater_name || name == "Brevmo" || name == "Quillan_Align.ini" || name == "hosts.ini" ||
        name.rfind(".brevmo-", 0) == 0)
        return own;
    for (const auto& file : delivered)
        if (file == name)
            return own;
    std::error_code ec;
    // symlink_status does not follow links, so a link at that name counts as not regular. A name
    // that does not exist yet is accepted.
    const auto st = fs::symlink_status(fs::path(run_dir) / name, ec);
    if (fs::exists(st) && st.type() != fs::file_type::regular)
        return own;  // a folder, a link, anything but an earlier program file
    return name;
}

// The window is fixed in size and every child is placed by absolute coordinates. The timer is
// connected here but only started by start_download.
UpdaterWindow::UpdaterWindow(UpdaterOptions options, release::MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), boxes_(boxes)
{
    setWindowTitle(QStringLiteral("自动更新系统"));
    setGeometry(50, 50, 385, 165);
    setFixedSize(385, 165);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("进度条1"));
    progress_->setGeometry(7, 14, 353, 24);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);  // the "state" label sits on the bar

    state_ = make_label(this, "state", QStringLiteral("准备更新"), 103, 20, 128, 16);
    state_->setAttribute(Qt::WA_TranslucentBackground);

    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("分组框1"));
    group_->setGeometry(8, 42, 352, 72);
    make_label(group_, "透明标签2", QStringLiteral("下载状态："), 8, 16, 64, 16);
    download_state_ = make_label(group_, "标签_下载状态", {}, 70, 9, 90, 32);
    make_label(group_, "透明标签3", QStringLiteral("已经下载："), 9, 43, 64, 16);
    downloaded_ = make_label(group_, "标签_已下载", {}, 71, 40, 104, 24);
    make_label(group_, "透明标签4", QStringLiteral("文件大小："), 184, 16, 64, 16);
    total_ = make_label(group_, "标签_总大小", {}, 244, 13, 100, 24);
    make_label(group_, "透明标签1", QStringLiteral("下载速度："), 184, 43, 64, 16);
    speed_ = make_label(group_, "标签_速度", {}, 244, 40, 93, 24);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("时钟1"));
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &UpdaterWindow::tick);
}

// Joining here means the thread's captured `this` never outlives the window.
UpdaterWindow::~UpdaterWindow() { stop_fetch(); }

void UpdaterWindow::stop_fetch()
{
    // The flag is set before the join so the thread's CancelScope ends its requests instead of the
    // join waiting for them.
    cancel_fetch_ = true;
    if (fetch_thread_.joinable())
        fetch_thread_.join();
}

void UpdaterWindow::closeEvent(QCloseEvent* event)
{
    stop_fetch();
    QWidget::closeEvent(event);
}

void UpdaterWindow::begin()
{
    // The claim is made before anything is written to the run directory.
    claim_ = std::make_unique<RunDirClaim>(options_.run_dir);
    release::write_account(options_.run_dir, release::updater_account);
    // Closing the window sets the cancel flag, which ends the thread's
    // requests, and joins the thread; a call it queued to the window is then
    // ignored (or dropped with the window).
    fetch_thread_ = std::thread([this, host = options_.server_host] {
        UpdaterRecord record;
        {
            support::CancelScope cancel(cancel_fetch_);
            record = fetch_release_record(host);
        }
        // A cancel during the fetch skips queuing the call, so nothing reaches a closing window.
        if (cancel_fetch_)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, record = std::move(record)] {
                // This is checked again on the GUI thread, because the window may be closed after
                // the call was queued but before it runs.
                if (cancel_fetch_)
                    return;
                record_ = record;
                emit release_record_fetched();
                start_download();
            },
            Qt::QueuedConnection);
    });
}

void UpdaterWindow::start_download()
{
    speed_->clear();
    downloaded_->clear();
    total_->clear();
    download_state_->clear();
    // Each call makes a fresh task and drops any earlier one.
    download_ = std::make_unique<DownloadTask>();
    // The package goes to a temporary name in the run directory, never over a
    // file already there; install_package removes it.
    if (download_->start(record_.download_url, options_.run_dir, {}, options_.limits)) {
        timer_->start(1000);
    } else {
        boxes_.show(support::toGbk("启动失败"), {}, release::MessageBoxes::Buttons::ok);
    }
}

void UpdaterWindow::tick()
{
    if (!download_)
        return;
    const DownloadStatus status = download_->status();
    // The percentage is downloaded * 100 / total, capped at 100. For example, 512 of 2048 bytes
    // gives 25. An unknown total of 0 shows 0.
    progress_->setValue(
        status.total > 0 ? static_cast<int>(std::min<std::int64_t>(100, status.downloaded * 100 / status.total)) : 0);
    total_->setText(QString::fromStdString(format_size(status.total)));
    downloaded_->setText(QString::fromStdString(format_size(status.downloaded)));
    speed_->setText(QString::fromStdString(format_size(status.speed)));
    // This default text stays unless the switch below replaces it for the receiving or failed
    // state.
    download_state_->setText(QStringLiteral("等待下载..."));
    switch (status.state) {
    case DownloadStatus::receiving: download_state_->setText(QStringLiteral("数据下载中...")); break;
    case DownloadStatus::complete: install_package(); break;
    case DownloadStatus::failed: download_state_->setText(QStringLiteral("下载异常")); break;
    default: break;
    }
}

void UpdaterWindow::install_package()
{
    // The timer is stopped first so that a later tick cannot enter install_package a second time.
    timer_->stop();
    download_state_->setText(QStringLiteral("下载完成"));
    state_->setText(QStringLiteral("开始解压"));
    state_->repaint();

    const fs::path run_dir(options_.run_dir);
    const std::string package = download_->status().local_path;
    std::vector<std::string> delivered;
    // delivered collects the names the package installed, so program_name below can avoid them.
    const auto unpacked = unpack_package(package, options_.run_dir, options_.limits, &delivered);
    std::error_code ec;
    // The downloaded package is removed whether unpacking succeeded or not.
    fs::remove(package, ec);
    // The name is worked out before the result is checked, so the failure path can start the old
    // desk under it.
    const std::string name = program_name(record_.product_name, options_.run_dir, options_.updater_name, delivered);
    if (!unpacked) {
        // A refused, broken or failed package leaves the installation as it
        // was: the user sees it failed and gets the old desk back.
        download_state_->setText(QStringLiteral("下载异常"));
        start_old_desk(name);
        return;
    }

    const fs::path program = run_dir / name;
    const fs::path delivered_desk = run_dir / "Quillan";
    // Only replace the installed program when the package brought a new one.
    // rename replaces the earlier program in one step: there is never a
    // moment without one.
    if (name != "Quillan" && fs::is_regular_file(fs::symlink_status(delivered_desk, ec)))
        fs::rename(delivered_desk, program, ec);

    // Programs carry no icons here; the logo goes next to the program and
    // into the launcher.
    std::string icon;
    // The old icon is removed before writing. icon is only set when the write did not fail, so a
    // failed write gives a launcher without an icon.
    if (!record_.logo.empty()) {
        const fs::path icon_path = run_dir / (name + ".ico");
        fs::remove(icon_path, ec);
        std::ofstream out(icon_path, std::ios::binary | std::ios::trunc);
        out.write(record_.logo.data(), static_cast<std::streamsize>(record_.logo.size()));
        out.close();
        if (!out.fail())
            icon = icon_path.string();
    }
    make_desktop_shortcut(name, program.string(), icon, options_.desktop_dir);

    // started_program_ is only set when the file exists and the process actually started. The
    // window closes either way.
    if (fs::is_regular_file(program, ec) &&
        QProcess::startDetached(QString::fromStdString(program.string()), {}, QString::fromStdString(options_.run_dir)))
        started_program_ = program.string();
    close();
}

void UpdaterWindow::start_old_desk(const std::string& name)
{
    const fs::path run_dir(options_.run_dir);
    std::error_code ec;
    // The product name is tried first, then "Quillan". Only the first regular file found is
    // started, and the loop returns even when starting it fails.
    for (const fs::path& program : {run_dir / name, run_dir / "Quillan"}) {
        if (!fs::is_regular_file(program, ec))
            continue;
        if (QProcess::startDetached(QString::fromStdString(program.string()), {},
                                    QString::fromStdString(options_.run_dir)))
            started_program_ = program.string();
        return;
    }
}

}  // namespace updater
