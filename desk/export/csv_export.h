#pragma once
// Exporting a table, or all four, to a file of the format chosen in the save
// dialog (the writing itself is export_writer.h); the buttons that start it
// are the window's (desk/shell/export_buttons.h). The save dialog, progress display and boxes are the window's: they
// come in as callbacks, so this code needs no widgets.
//
// The default file layout, the GBK CSV: the table's UTF-8 text converted to
// GBK as the file is written (a character GBK lacks becomes "?"), no byte-order mark; a title
// line of columns 1..5 (never "ID"), then one line per row in table order;
// every line ends with CR LF. A field holding a comma, a double quote, CR or
// LF is quoted with inner quotes doubled; a field a spreadsheet would run as
// a formula gets a leading apostrophe (csv_guarded_cell, csv_lines.h); every
// other field is written as it stands.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "desk/export/csv_lines.h"
#include "desk/export/export_writer.h"
#include "desk/scraping/product_table.h"

namespace desk {

// Texts of the notice box (caption UTF-8 for the widget; messages GBK).
inline constexpr const char* notice_caption_utf8 = "友情提醒";
std::string export_succeeded_text();  // "导出数据成功！"
std::string export_failed_text();     // "导出数据失败！"

// The whole GBK file as it is written: title line and the rows present now.
std::string table_csv_bytes(const ProductTable& table);

// Writes the table to path (a local path, UTF-8). The file appears complete
// or not at all: the bytes go to a temporary file beside it, which replaces
// the target only once everything is written. False on any failure. The rows
// are read in one step at the start; called on the GUI thread, the bytes are
// written beside it while it serves events.
bool write_table_csv(const ProductTable& table, const std::string& path);

// One file type of the save dialog.
struct ExportFileType {
    std::string filterUtf8;  // the dialog's filter text, pattern included
    std::string suffix;      // "csv" or "xlsx"
    ExportFormat format;
    bool allPlatforms;  // every platform's table, a sheet each
};
// The types the dialog offers, the GBK CSV first (the default, the one CSV
// of old: "表格文件(*.csv)"), then "表格文件，UTF-8 编码(*.csv)",
// "Excel 工作簿 (*.xlsx)" and the workbook of all platforms.
const std::vector<ExportFileType>& export_file_types();

// What the save dialog is given.
struct SaveDialogRequest {
    std::string filterUtf8 = "表格文件(*.csv)";  // caption of the plain CSV dialog; its pattern is "*.csv"
    std::string pattern = "*.csv";
    std::string defaultSuffix = "csv";
    std::string initialFolder;  // the run directory
    std::string initialFile;    // the file chosen in the last confirmed export (any page), or empty
    std::vector<ExportFileType> types = export_file_types();  // for a dialog that offers them all
};

// What the user chose in the save dialog.
struct ExportChoice {
    std::string path;  // UTF-8, as typed; the type's extension is added when it has none
    ExportFormat format = ExportFormat::CsvGbk;
    bool allPlatforms = false;
};

// A progress display for one export. Both calls may come from any thread.
struct ExportProgressView {
    std::function<void(std::size_t done, std::size_t total)> update;
    std::function<void()> close;
};

struct ExportUi {
    // Shows the save dialog and returns the chosen path (UTF-8), or nothing
    // when cancelled. Called on the thread that exports; the window's
    // implementation carries the dialog over to the GUI thread when needed.
    std::function<std::optional<std::string>(const SaveDialogRequest&)> chooseFile;
    // notice_box: caption "友情提醒", information icon, one OK button. Text is GBK.
    std::function<void(const std::string& textGbk)> noticeBox;
    // The save dialog with every file type (optional; without it chooseFile
    // is asked and the GBK CSV written).
    std::function<std::optional<ExportChoice>(const SaveDialogRequest&)> chooseExport = {};
    // Opens a progress display with a cancel button that sets the flag
    // (optional). Called on the exporting thread; shows itself only when the
    // export takes longer than half a second.
    std::function<ExportProgressView(std::shared_ptr<std::atomic<bool>> cancel)> openProgress = {};
    // The outcome box with a second line of detail (rows written, the reason
    // of a failure), both GBK (optional; without it noticeBox gets the outcome).
    std::function<void(const std::string& textGbk, const std::string& detailGbk)> resultBox = {};
};

// Wraps a window's dialog and boxes (which must run on the GUI thread) so an
// export worker can call them: from another thread each call is carried over
// to the GUI thread and waited for. openProgress is passed on as it is.
ExportUi export_ui_on_gui_thread(ExportUi guiUi);

// The file and format a save-dialog choice comes to: a name typed without
// an extension gets the type's; a name whose extension names the other kind
// of file (CSV or workbook) gets that kind.
ExportChoice resolve_export_choice(ExportChoice choice);

// Runs a write beside the GUI thread, which serves events until it ends;
// on any other thread the write runs there and then. When the application
// quits meanwhile, the write is cancelled (the target stays as it was) and
// `quitting` is set.
ExportResult run_write(const std::function<ExportResult()>& write, std::atomic<bool>* cancel = nullptr,
                       bool* quitting = nullptr);

// The file chosen in the last confirmed export (the dialog's memory).
std::string last_export_file();

// Asks for the file, writes the table and reports the outcome. The rows are
// read once, when the file is chosen: rows added or cleared meanwhile do not
// change the file. The writing runs beside the GUI thread, which keeps
// serving events. A choice of all platforms writes the tables of
// `allTables` (the four pages, in page order) when given, else this one.
void export_table_csv(const ProductTable& table, const std::string& runDir, const ExportUi& ui,
                      const std::vector<std::shared_ptr<ProductTable>>& allTables = {});

// The detail line of a result box (GBK).
std::string export_result_detail(const ExportResult& result, const std::string& path,
                                 const std::vector<std::pair<Platform, std::size_t>>& perSheet = {},
                                 bool targetExisted = false);

}  // namespace desk
