#pragma once
// The window's side of the export: the save dialog ("通用对话框1") with its
// file types, the progress dialog with its cancel button, and the result box.
#include <memory>
#include <optional>

#include "desk/export/csv_export.h"

class QWidget;

namespace desk {

// The save dialog: every type of export_file_types(), the first selected; the
// chosen type's extension is the default suffix. Nothing when cancelled.
std::optional<ExportChoice> choose_export_file(QWidget* window, const SaveDialogRequest& request);

// A progress dialog owned by the window, shown once the export has run for
// half a second; its cancel button sets the flag. Any thread.
ExportProgressView open_export_progress(QWidget* window, std::shared_ptr<std::atomic<bool>> cancel);

// The dialogs and boxes of an export, for the GUI thread (wrap them with
// export_ui_on_gui_thread for a worker).
ExportUi window_export_ui(QWidget* window);

// Object names, for tests and the window's own look-ups.
inline constexpr const char* export_dialog_name = "通用对话框1";
inline constexpr const char* export_progress_name = "进度框_导出数据";

}  // namespace desk
