/*
 * Turns a save-dialog choice into a written file. export_table_csv asks the ExportUi callbacks for
 * a path, resolves its format and snapshots the rows into a write closure. It hands that closure
 * to run_write, which on the GUI thread runs it on a separate thread while serving events. The
 * last chosen path is shared under memoryMutex for the next dialog, and export_ui_on_gui_thread
 * lets a worker use the window's dialogs through blocking queued calls.
 */
#include "desk/export/csv_export.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "desk/core/serve_events.h"
#include "support/text.h"

namespace desk {

namespace {

// Guarded by memoryMutex, since exports may run on workers while a dialog reads it.
std::mutex memoryMutex;
std::string rememberedFile;

bool onGuiThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Blocks the caller until the GUI thread has run step. On the GUI thread itself, or with no
// application, step runs inline, since a blocking queued call to one's own thread would never
// return.
void runOnGuiThread(const std::function<void()>& step)
{
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(app, step, Qt::BlockingQueuedConnection);
}

// Neither a cancel flag nor a quitting flag is passed, so a quit does not cancel this write, and
// run_write still waits for it.
bool write_bytes_serving(const std::string& bytes, std::size_t rows, const std::string& path)
{
    return run_write([&] { return export_csv_bytes(path, bytes, rows); }).ok();
}

std::string gbk(const std::string& utf8) { return support::toGbk(utf8); }

}  // namespace

std::string export_succeeded_text() { return support::toGbk("导出数据成功！"); }
std::string export_failed_text() { return support::toGbk("导出数据失败！"); }

ExportChoice resolve_export_choice(ExportChoice choice)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(choice.path, ec))
        choice.path = export_path_with_extension(choice.path, choice.format);
    // The name's format wins only when it and the chosen one differ on being a workbook. A
    // workbook name with the GBK CSV chosen becomes Xlsx, while between the two CSV encodings the
    // choice stands.
    if (const auto byName = export_format_for_path(choice.path);
        byName && (*byName == ExportFormat::Xlsx) != (choice.format == ExportFormat::Xlsx))
        choice.format = *byName;
    // Only a workbook can hold a sheet per platform.
    choice.allPlatforms = choice.allPlatforms && choice.format == ExportFormat::Xlsx;
    return choice;
}

ExportResult run_write(const std::function<ExportResult()>& write, std::atomic<bool>* cancel, bool* quitting)
{
    // Off the GUI thread there is nothing to serve, so the write runs here.
    if (!onGuiThread())
        return write();
    ExportResult result;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        result = write();
        done = true;
        // The empty queued call gives the GUI thread an event, so serve_events_until asks done
        // again instead of waiting on.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);  // wakes the wait
    });
    serve_events_until([&] { return done.load(); }, std::numeric_limits<std::int64_t>::max());
    // done still false means the wait ended because the program is quitting, and the cancel flag
    // asks the write to stop early.
    if (!done) {
        if (cancel)
            *cancel = true;
        if (quitting)
            *quitting = true;
    }
    // Joined in every case, since the thread refers to result and done on this stack.
    writer.join();
    return result;
}

std::string table_csv_bytes(const ProductTable& table) { return gbk_csv_snapshot(table); }

bool write_table_csv(const ProductTable& table, const std::string& path)
{
    // The lines are read in one step: rows added or cleared while the file
    // is written are not part of this export.
    std::size_t rows = 0;
    const std::string bytes = gbk_csv_snapshot(table, &rows);
    return write_bytes_serving(bytes, rows, path);
}

const std::vector<ExportFileType>& export_file_types()
{
    static const std::vector<ExportFileType> types = {
        {"表格文件(*.csv)", "csv", ExportFormat::CsvGbk, false},
        {"表格文件，UTF-8 编码(*.csv)", "csv", ExportFormat::CsvUtf8, false},
        {"Excel 工作簿 (*.xlsx)", "xlsx", ExportFormat::Xlsx, false},
        {"Excel 工作簿，全部平台 (*.xlsx)", "xlsx", ExportFormat::Xlsx, true},
    };
    return types;
}

ExportUi export_ui_on_gui_thread(ExportUi guiUi)
{
    ExportUi ui;
    ui.chooseFile = [guiUi](const SaveDialogRequest& request) {
        std::optional<std::string> chosen;
        runOnGuiThread([&] {
            if (guiUi.chooseFile)
                chosen = guiUi.chooseFile(request);
        });
        return chosen;
    };
    ui.noticeBox = [guiUi](const std::string& text) {
        runOnGuiThread([&] {
            if (guiUi.noticeBox)
                guiUi.noticeBox(text);
        });
    };
    // chooseExport and resultBox stay empty when the window lacks them, so the callers' emptiness
    // tests still fall back to chooseFile and noticeBox. Those two are always set and check
    // inside.
    if (guiUi.chooseExport)
        ui.chooseExport = [guiUi](const SaveDialogRequest& request) {
            std::optional<ExportChoice> chosen;
            runOnGuiThread([&] { chosen = guiUi.chooseExport(request); });
            return chosen;
        };
    if (guiUi.resultBox)
        ui.resultBox = [guiUi](const std::string& text, const std::string& detail) {
            runOnGuiThread([&] { guiUi.resultBox(text, detail); });
        };
    ui.openProgress = guiUi.openProgress;
    return ui;
}

std::string last_export_file()
{
    std::lock_guard lock(memoryMutex);
    return rememberedFile;
}

std::string export_result_detail(const ExportResult& result, const std::string& path,
                                 const std::vector<std::pair<Platform, std::size_t>>& perSheet, bool targetExisted)
{
    // Built in UTF-8 and converted to GBK once, at the end.
    std::string detail;
    switch (result.status) {
    case ExportResult::Status::Written:
        detail = "共写入 " + std::to_string(result.rowsWritten) + " 行数据";
        // Per-sheet counts are listed only when there is more than one sheet.
        if (perSheet.size() > 1) {
            detail += "（";
            for (std::size_t i = 0; i < perSheet.size(); ++i) {
                if (i > 0)
                    detail += "，";
                detail += std::string(export_sheet_name(perSheet[i].first)) + " " + std::to_string(perSheet[i].second) +
                          " 行";
            }
            detail += "）";
        }
        detail += "\n文件：" + path;
        break;
    case ExportResult::Status::Cancelled:
        detail = targetExisted ? "导出已取消，原文件保持不变。" : "导出已取消，没有写入文件。";
        break;
    case ExportResult::Status::Failed:
        detail = "原因：" + result.reasonUtf8;
        if (!result.targetReplaced)
            detail += targetExisted ? "\n原文件保持不变。" : "\n没有写入文件。";
        break;
    }
    return gbk(detail);
}

void export_table_csv(const ProductTable& table, const std::string& runDir, const ExportUi& ui,
                      const std::vector<std::shared_ptr<ProductTable>>& allTables)
{
    // Uses the detail box when the window has one, else the plain notice without detail.
    auto report = [&ui](const std::string& text, const std::string& detail) {
        if (ui.resultBox)
            ui.resultBox(text, detail);
        else if (ui.noticeBox)
            ui.noticeBox(text);
    };
    SaveDialogRequest request;
    request.initialFolder = runDir;
    request.initialFile = last_export_file();
    std::optional<ExportChoice> choice;
    if (ui.chooseExport) {
        choice = ui.chooseExport(request);
    } else if (ui.chooseFile) {
        if (auto path = ui.chooseFile(request))
            choice = ExportChoice{*path};
    }
    // A cancelled dialog or an empty path is reported as a failed export.
    if (!choice || choice->path.empty()) {
        report(export_failed_text(), {});
        return;
    }

    const ExportChoice chosen = resolve_export_choice(*choice);
    const std::string path = chosen.path;
    const ExportFormat format = chosen.format;
    const bool allPlatforms = chosen.allPlatforms;
    {
        // Remembered before writing, so the next dialog offers it even if this write fails.
        std::lock_guard lock(memoryMutex);
        rememberedFile = path;
    }

    // The rows are read here, once: the file holds what the tables held now.
    std::function<ExportResult(const ExportProgress&, const std::atomic<bool>*)> write;
    std::vector<std::pair<Platform, std::size_t>> perSheet;
    if (format == ExportFormat::CsvGbk) {
        // Shared pointers let the write closure be copied cheaply while keeping the snapshot alive
        // until it runs.
        auto rows = std::make_shared<std::size_t>(0);
        auto bytes = std::make_shared<const std::string>(gbk_csv_snapshot(table, rows.get()));
        perSheet.emplace_back(table.platform(), *rows);
        write = [path, bytes, rows](const ExportProgress& progress, const std::atomic<bool>* cancel) {
            return export_csv_bytes(path, *bytes, *rows, progress, cancel);
        };
    } else {
        std::vector<std::shared_ptr<const ProductTable>> tables;
        // Null tables are skipped. If none remain, or all platforms were not chosen, only this
        // table is written.
        if (allPlatforms && !allTables.empty()) {
            for (const auto& t : allTables)
                if (t)
                    tables.push_back(t);
        }
        auto sheets = std::make_shared<std::vector<ExportSheet>>();
        if (tables.empty()) {
            sheets->push_back({table.platform(), table.rows()});
        } else {
            for (const auto& t : tables)
                sheets->push_back({t->platform(), t->rows()});
        }
        for (const auto& sheet : *sheets)
            perSheet.emplace_back(sheet.platform, sheet.rows.size());
        write = [path, format, sheets](const ExportProgress& progress, const std::atomic<bool>* cancel) {
            return export_rows(path, format, *sheets, progress, cancel);
        };
    }

    std::error_code ec;
    // Checked before the write can replace anything, so the detail can say whether an original
    // file stayed unchanged.
    const bool existed = std::filesystem::exists(path, ec);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ExportProgressView view;
    if (ui.openProgress)
        view = ui.openProgress(cancel);
    bool quitting = false;
    const ExportResult result = run_write([&] { return write(view.update, cancel.get()); }, cancel.get(), &quitting);
    if (view.close)
        view.close();
    if (quitting)
        return;  // the window is gone: nobody to tell
    report(result.ok() ? export_succeeded_text() : export_failed_text(),
           export_result_detail(result, path, perSheet, existed));
}

}  // namespace desk
