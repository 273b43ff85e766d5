/*
 * Builds the Qt side of an export: a save dialog that maps the chosen name filter back to an
 * export format, a progress dialog, and the ExportUi bundle that hands both to the export code
 * along with the message boxes. The progress dialog is created and updated only through steps
 * queued to the GUI thread, so a worker may open, update and close it. The callbacks hold the
 * window by QPointer, so once the window is gone the dialogs open without a parent.
 */
#include "desk/shell/export_window.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <climits>

#include "support/text.h"

namespace desk {

namespace {

constexpr int show_after_ms = 500;

// Export messages arrive GBK-encoded and are converted to UTF-8 for Qt.
QString fromGbk(const std::string& gbk) { return QString::fromStdString(support::toUtf8(gbk)); }

// Runs step on the GUI thread later, in the order posted.
void post(std::function<void()> step)
{
    // Queued to the application object, so a step posted from any thread runs in the GUI event
    // loop after those posted before it; with no application the step is dropped.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

}  // namespace

std::optional<ExportChoice> choose_export_file(QWidget* window, const SaveDialogRequest& request)
{
    const auto& types = request.types;
    QFileDialog dialog(window);
    dialog.setObjectName(QString::fromUtf8(export_dialog_name));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto& t : types)
        filters << QString::fromStdString(t.filterUtf8);
    // With no file types the request's single filter is used, so filters.front() below always has
    // an entry.
    if (filters.isEmpty())
        filters << QString::fromStdString(request.filterUtf8);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    dialog.setDefaultSuffix(types.empty() ? QString::fromStdString(request.defaultSuffix)
                                          : QString::fromStdString(types.front().suffix));
    // Keeps the default suffix in step with the type picked in the dialog; filter i is types[i]
    // because the filters were built in types order, and the fallback filter matches no type.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &types, filters](const QString& f) {
        const auto i = filters.indexOf(f);
        if (i >= 0 && i < static_cast<qsizetype>(types.size()))
            dialog.setDefaultSuffix(QString::fromStdString(types[i].suffix));
    });
    // With a previous export file the dialog opens in that file's folder with its name selected,
    // otherwise in initialFolder.
    if (request.initialFile.empty()) {
        dialog.setDirectory(QString::fromStdString(request.initialFolder));
    } else {
        const QFileInfo last(QString::fromStdString(request.initialFile));
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    ExportChoice choice;
    // The chosen type is found by matching the selected filter back to its index; with no types,
    // choice keeps ExportChoice's default format and allPlatforms.
    const auto i = filters.indexOf(dialog.selectedNameFilter());
    if (i >= 0 && i < static_cast<qsizetype>(types.size())) {
        choice.format = types[i].format;
        choice.allPlatforms = types[i].allPlatforms;
    }
    // A system dialog may hand back the name as typed, without its suffix.
    choice.path = export_path_with_extension(files.front().toStdString(), choice.format);
    return choice;
}

ExportProgressView open_export_progress(QWidget* window, std::shared_ptr<std::atomic<bool>> cancel)
{
    // The dialog is made later on the GUI thread and stored here; the QPointer becomes null if the
    // dialog is deleted, so the update and close steps check it first.
    auto box = std::make_shared<QPointer<QProgressDialog>>();
    // Set by close at once, so a creation step still waiting in the queue returns without making a
    // dialog, and no dialog is left behind.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QPointer<QWidget> owner(window);
    post([box, finished, owner, cancel] {
        if (*finished)
            return;
        // A range of 0 to 0 shows a busy indicator until the first update sets a maximum.
        auto* dialog = new QProgressDialog(QString::fromUtf8("正在导出数据…"), QString::fromUtf8("取消"), 0, 0, owner);
        dialog->setObjectName(QString::fromUtf8(export_progress_name));
        dialog->setWindowTitle(QString::fromUtf8("导出数据"));
        // The window stays usable meanwhile; the page's export button is off.
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setMinimumDuration(INT_MAX);  // shown by the timer below, not by estimate
        QObject::connect(dialog, &QProgressDialog::canceled, dialog, [dialog, cancel] {
            *cancel = true;
            dialog->setLabelText(QString::fromUtf8("正在取消导出…"));
        });
        // The timer is parented to the dialog, so it goes when the dialog is deleted; an export
        // that closes within show_after_ms never shows the dialog.
        QTimer::singleShot(show_after_ms, dialog, [dialog] { dialog->show(); });
        *box = dialog;
    });
    ExportProgressView view;
    view.update = [box](std::size_t done, std::size_t total) {
        post([box, done, total] {
            if (QProgressDialog* dialog = *box) {
                // Totals past INT_MAX are clamped, and done never passes the maximum: done 7 with
                // total 5 shows 5 of 5.
                const int max = static_cast<int>(std::min<std::size_t>(total, INT_MAX));
                dialog->setMaximum(max);
                dialog->setValue(static_cast<int>(std::min<std::size_t>(done, static_cast<std::size_t>(max))));
            }
        });
    };
    view.close = [box, finished] {
        *finished = true;
        post([box] {
            if (QProgressDialog* dialog = *box)
                delete dialog;
        });
    };
    return view;
}

// Each callback captures owner as a QPointer, so after the window is destroyed the dialogs and
// boxes open without a parent.
ExportUi window_export_ui(QWidget* window)
{
    QPointer<QWidget> owner(window);
    ExportUi ui;
    ui.chooseFile = [owner](const SaveDialogRequest& request) -> std::optional<std::string> {
        if (auto choice = choose_export_file(owner, request))
            return choice->path;
        return std::nullopt;
    };
    ui.noticeBox = [owner](const std::string& textGbk) {
        QMessageBox::information(owner, QString::fromUtf8(notice_caption_utf8), fromGbk(textGbk));
    };
    // The same save dialog as chooseFile, but keeps the chosen format and all-platforms flag, not
    // just the path.
    ui.chooseExport = [owner](const SaveDialogRequest& request) { return choose_export_file(owner, request); };
    ui.openProgress = [owner](std::shared_ptr<std::atomic<bool>> cancel) {
        return open_export_progress(owner, std::move(cancel));
    };
    // When a detail text is given, it appears as the informative text under the main line.
    ui.resultBox = [owner](const std::string& textGbk, const std::string& detailGbk) {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(notice_caption_utf8), fromGbk(textGbk),
                        QMessageBox::Ok, owner);
        if (!detailGbk.empty())
            box.setInformativeText(fromGbk(detailGbk));
        box.exec();
    };
    return ui;
}

}  // namespace desk
