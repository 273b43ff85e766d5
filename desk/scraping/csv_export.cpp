/*
 * Turns a product table into CSV bytes and writes them to a file the user picks, reporting the
 * outcome through the ExportUi callbacks. append_csv_field, csv_title_line and append_csv_row
 * shape the text from column 1 on. write_table_csv streams the rows in blocks into a temporary
 * sibling file and renames it over the target. export_table_csv asks for a path, remembers it
 * under a mutex for the next dialog, writes and reports. export_button_clicked runs that export
 * either on the calling thread or on a worker, and export_ui_on_gui_thread lets worker code call
 * dialogs through blocking hops to the Qt GUI thread.
 */
#include "desk/scraping/csv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "desk/scraping/run_control.h"
#include "desk/core/desk_state.h"
#include "support/text.h"

namespace desk {

namespace {

// Rows formatted per write call, so the buffer stays bounded on large tables and the GUI thread
// gets a chance to serve events between blocks.
constexpr std::size_t rows_per_block = 4096;

// Bytes that make a field need quotes. GBK trail bytes are 0x40 and above,
// so these ASCII bytes only ever stand for themselves.
constexpr bool needs_quote(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Loops because write may take fewer bytes than asked, and retries after EINTR; any other error or
// a zero-byte write returns false, leaving the partial file for the caller to remove.
bool writeAll(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::mutex memoryMutex;
std::string rememberedFile;

bool onGuiThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A blocking queued call onto the current thread would wait forever, so the GUI thread (or a
// process with no application) runs step directly; otherwise the caller waits until step has run,
// which keeps step's captured references valid.
void runOnGuiThread(const std::function<void()>& step)
{
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(app, step, Qt::BlockingQueuedConnection);
}

}  // namespace

std::string export_succeeded_text() { return support::toGbk("导出数据成功！"); }
std::string export_failed_text() { return support::toGbk("导出数据失败！"); }

// A field is quoted only when it holds a comma, quote, CR or LF, and inner quotes are doubled:
// a"b,c becomes "a""b,c" while abc stays as it is.
void append_csv_field(std::string& out, std::string_view field)
{
    bool quote = false;
    for (char c : field)
        if (needs_quote(static_cast<unsigned char>(c))) {
            quote = true;
            break;
        }
    if (!quote) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Column 0 is skipped here and in append_csv_row, so titles and cells line up; the last column
// ends with CRLF instead of a comma.
std::string csv_title_line(Platform platform)
{
    std::string line;
    const auto& columns = product_columns(platform);
    for (int c = 1; c < product_column_count; ++c) {
        append_csv_field(line, support::toGbk(columns[c].titleUtf8));
        line.append(c == product_column_count - 1 ? "\r\n" : ",");
    }
    return line;
}

void append_csv_row(std::string& out, const ProductRow& row)
{
    for (int c = 1; c < product_column_count; ++c) {
        append_csv_field(out, row[c]);
        if (c == product_column_count - 1)
            out.append("\r\n", 2);
        else
            out.push_back(',');
    }
}

std::string table_csv_bytes(const ProductTable& table)
{
    std::string out = csv_title_line(table.platform());
    table.appendCsvLines(0, static_cast<std::size_t>(-1), out);
    return out;
}

bool write_table_csv(const ProductTable& table, const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return false;
    // The bytes go to a new file beside the target, which replaces it only
    // when all is written: a failed export never looks like a complete file.
    static std::atomic<unsigned> serial{0};
    // Process id plus a per-process counter keep concurrent exports apart, e.g.
    // out.csv.tmp-4120-2; O_EXCL makes open fail rather than reuse an existing file.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Passed -1 after close so the descriptor is never closed twice; the temporary file is removed
    // in every failure case.
    auto fail = [&temp](int openFd) {
        if (openFd >= 0)
            ::close(openFd);
        ::unlink(temp.c_str());
        return false;
    };

    const bool serve = onGuiThread();
    std::string block = csv_title_line(table.platform());
    // The row count is read once: rows added while the file is written are
    // not part of this export.
    const std::size_t rows = table.rowCount();
    for (std::size_t from = 0; from < rows; from += rows_per_block) {
        const std::size_t count = std::min(rows_per_block, rows - from);
        table.appendCsvLines(from, count, block);
        if (!writeAll(fd, block))
            return fail(fd);
        block.clear();
        if (serve)
            QCoreApplication::processEvents();
    }
    // Holds the title line alone when the table has no rows, and is empty otherwise, in which case
    // writeAll writes nothing and succeeds.
    if (!writeAll(fd, block))
        return fail(fd);
    if (::close(fd) != 0)
        return fail(-1);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(-1);
    return true;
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
    return ui;
}

std::string last_export_file()
{
    std::lock_guard lock(memoryMutex);
    return rememberedFile;
}

// A cancelled dialog or an empty path is reported as a failed export; the path is remembered
// before writing, so it is offered again even when the write fails.
void export_table_csv(const ProductTable& table, const std::string& runDir, const ExportUi& ui)
{
    auto notice = [&ui](const std::string& text) {
        if (ui.noticeBox)
            ui.noticeBox(text);
    };
    SaveDialogRequest request;
    request.initialFolder = runDir;
    request.initialFile = last_export_file();
    std::optional<std::string> chosen;
    if (ui.chooseFile)
        chosen = ui.chooseFile(request);
    if (!chosen || chosen->empty()) {
        notice(export_failed_text());
        return;
    }
    {
        std::lock_guard lock(memoryMutex);
        rememberedFile = *chosen;
    }
    notice(write_table_csv(table, *chosen) ? export_succeeded_text() : export_failed_text());
}

void export_button_clicked(DeskState& desk, Platform platform, const ExportUi& ui)
{
    PlatformState& state = desk.of(platform);
    // A platform without a table still exports, giving a file with only the title line.
    std::shared_ptr<ProductTable> table = state.table ? state.table : std::make_shared<ProductTable>(platform);
    if (platform == Platform::Taobao || platform == Platform::A1688) {
        export_table_csv(*table, desk.runDir, ui);
        return;
    }
    const char* button = run_control_names(platform).exportButton;
    state.page.setEnabled(button, false);
    // The worker holds the table through the shared pointer and a copy of ui, but state by
    // reference, so the platform state must outlive the run.
    RunWorker::launch([&state, table, runDir = desk.runDir, ui, button] {
        export_table_csv(*table, runDir, ui);
        state.page.setEnabled(button, true);
    });
}

void clear_button_clicked(DeskState& desk, Platform platform)
{
    if (auto& table = desk.of(platform).table)
        table->clear();
}

}  // namespace desk
