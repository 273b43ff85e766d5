#include "desk/export/export_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "desk/core/platform_info.h"
#include "desk/export/csv_lines.h"
#include "support/text.h"

namespace desk {

namespace {

constexpr std::size_t progress_step = 1024;       // rows between progress reports
constexpr std::size_t csv_block_bytes = 1 << 20;  // bytes gathered before a write
constexpr double max_column_width = 60;
constexpr double min_column_width = 8;
constexpr std::size_t max_cell_chars = 32767;  // what a workbook cell holds
constexpr std::size_t max_formula_link = 255;  // what HYPERLINK() takes

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The reason a system call failed, for the result box.
std::string reasonOf(int error)
{
    const char* what = nullptr;
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: what = "磁盘空间不足"; break;
    case EACCES:
    case EPERM: what = "没有写入权限"; break;
    case EROFS: what = "磁盘只读"; break;
    case ENOENT:
    case ENOTDIR: what = "文件夹不存在"; break;
    case EISDIR: what = "所选名称是一个文件夹"; break;
    case EBUSY:
    case ETXTBSY: what = "文件正被其他程序使用"; break;
    default: break;
    }
    const std::string system = std::strerror(error);
    return what ? std::string(what) + "（" + system + "）" : system;
}

// ---- the system's file calls

#ifdef _WIN32

std::wstring widePath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

int processId() { return _getpid(); }

// errno for the last Windows error of a file call.
int errnoOfLastError()
{
    switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EIO;
    }
}

// Permissions on Windows are the folder's inherited access lists, which the
// replacing file gets too; there are no mode bits to keep.
std::optional<unsigned> fileMode(const std::string&) { return std::nullopt; }

int openNew(const std::string& path, std::optional<unsigned>)
{
    int fd = -1;
    errno = _wsopen_s(&fd, widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
}

// FlushFileBuffers needs a handle open for writing.
int openWritten(const std::string& path)
{
    int fd = -1;
    errno = _wsopen_s(&fd, widePath(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
    return fd;
}

int writeSome(int fd, const char* data, std::size_t n)
{
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
}

int closeFile(int fd) { return _close(fd); }

void removeFile(const std::string& path) { _wunlink(widePath(path).c_str()); }

bool keepMode(int, unsigned) { return true; }

bool systemSync(ExportSync what, int fd)
{
    if (what == ExportSync::Folder)
        return true;
    if (::FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))))
        return true;
    errno = errnoOfLastError();
    return false;
}

// Write-through: the move is on disk when the call returns.
bool replaceFile(const std::string& from, const std::string& to)
{
    if (::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errnoOfLastError();
    return false;
}

int openFolderOf(const std::string&) { return -1; }

#else

int processId() { return ::getpid(); }

// The permission bits of the file a write replaces (set-id and sticky bits
// are not carried to a data file); nothing for a new file.
std::optional<unsigned> fileMode(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 0777);
}

// The temporary file gives nobody more than the file it replaces does, from
// its first byte on; its owner may write it meanwhile (a read-only file is
// still replaced, as it always was). A new file gets the umask's mode.
int openNew(const std::string& path, std::optional<unsigned> mode)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  mode ? static_cast<mode_t>(*mode | S_IRUSR | S_IWUSR) : mode_t{0666});
}

int openWritten(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int writeSome(int fd, const char* data, std::size_t n)
{
    return static_cast<int>(::write(fd, data, std::min<std::size_t>(n, INT_MAX)));
}

int closeFile(int fd) { return ::close(fd); }

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// Gives the file exactly the mode of the one it replaces. Where the file
// system has no modes of its own (FAT, some network shares) the change is
// refused, and that is fine as long as the file lets nobody in whom the old
// one kept out.
bool keepMode(int fd, unsigned mode)
{
    if (::fchmod(fd, static_cast<mode_t>(mode)) == 0)
        return true;
    const int error = errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777 & ~mode) == 0)
        return true;
    errno = error;
    return false;
}

bool systemSync(ExportSync, int fd)
{
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool replaceFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

int openFolderOf(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

#endif

std::atomic<ExportSyncCall> syncCall{&systemSync};

bool syncToDisk(ExportSync what, int fd) { return syncCall.load()(what, fd); }

// A folder whose file system cannot flush a folder says so with these; the
// rename is then as safe as that system makes it.
bool folderSyncUnsupported(int error) { return error == EINVAL || error == ENOTSUP || error == EROFS; }

// A file written beside its target under a temporary name, put in the
// target's place by commit() and removed unless committed.
class TempFile {
public:
    explicit TempFile(const std::string& target) : target_(target)
    {
        static std::atomic<unsigned> serial{0};
        namespace fs = std::filesystem;
        std::error_code ec;
        if (target.empty() || target.back() == '/') {
            error_ = EISDIR;
            return;
        }
        if (fs::is_directory(target, ec)) {
            error_ = EISDIR;
            return;
        }
        mode_ = fileMode(target);
        path_ = target + ".tmp-" + std::to_string(processId()) + "-" + std::to_string(serial++);
        fd_ = openNew(path_, mode_);
        if (fd_ < 0) {
            error_ = errno;
            path_.clear();
        }
    }
    ~TempFile()
    {
        if (fd_ >= 0)
            closeFile(fd_);
        if (!path_.empty())
            removeFile(path_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool opened() const { return !path_.empty(); }
    int error() const { return error_; }
    // The target was replaced, but the folder did not confirm the new name is on disk.
    bool replacedUnsynced() const { return replacedUnsynced_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor; the name stays reserved for a writer that opens it itself.
    void release()
    {
        if (fd_ >= 0)
            closeFile(fd_);
        fd_ = -1;
    }

    bool write(const char* data, std::size_t left)
    {
        while (left > 0) {
            const int n = writeSome(fd_, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }

    // Puts the file in the target's place, durably: its bytes and mode are
    // on disk before the rename, and the folder's new entry after it, so a
    // power cut leaves the old file or the new one, never a short or empty
    // one. Until the rename, a failure leaves the target as it was.
    bool commit()
    {
        int fd = fd_;
        fd_ = -1;
        if (fd < 0)
            fd = openWritten(path_);  // a writer that wrote the file itself
        if (fd < 0) {
            error_ = errno;
            return false;
        }
        bool ok = (!mode_ || keepMode(fd, *mode_)) && syncToDisk(ExportSync::File, fd);
        if (!ok)
            error_ = errno;
        if (closeFile(fd) != 0 && ok) {
            error_ = errno;
            ok = false;
        }
        if (!ok)
            return false;
        if (!replaceFile(path_, target_)) {
            error_ = errno;
            return false;
        }
        path_.clear();
        const int folder = openFolderOf(target_);
        if (folder < 0)
            return true;  // a folder that cannot be opened (no read permission) cannot be flushed either
        ok = syncToDisk(ExportSync::Folder, folder);
        const int error = errno;
        closeFile(folder);
        if (!ok && !folderSyncUnsupported(error)) {
            error_ = error;
            replacedUnsynced_ = true;
            return false;
        }
        return true;
    }

private:
    std::string target_;
    std::string path_;
    std::optional<unsigned> mode_;
    int fd_ = -1;
    int error_ = 0;
    bool replacedUnsynced_ = false;
};

// A write past the file-size limit raises SIGXFSZ, which would end the
// process; with it ignored the write fails with EFBIG and is reported.
void ignoreFileSizeSignal()
{
#ifndef _WIN32
    static const bool done = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        return true;
    }();
    (void)done;
#endif
}

ExportResult failed(std::string reason)
{
    ExportResult r;
    r.status = ExportResult::Status::Failed;
    r.reasonUtf8 = std::move(reason);
    return r;
}

ExportResult cancelledResult()
{
    ExportResult r;
    r.status = ExportResult::Status::Cancelled;
    return r;
}

ExportResult written(std::size_t rows)
{
    ExportResult r;
    r.status = ExportResult::Status::Written;
    r.rowsWritten = rows;
    return r;
}

// The last step of every writer: a cancel that came in time still holds;
// otherwise the file takes the target's place and all rows count as written.
ExportResult commitWritten(TempFile& file, std::size_t total, const ExportProgress& progress,
                           const std::atomic<bool>* cancel)
{
    if (cancelled(cancel))
        return cancelledResult();
    if (!file.commit()) {
        if (!file.replacedUnsynced())
            return failed(reasonOf(file.error()));
        ExportResult r =
            failed("文件已写入，但未能确认已保存到磁盘（" + std::string(std::strerror(file.error())) + "）");
        r.targetReplaced = true;
        return r;
    }
    if (progress)
        progress(total, total);
    return written(total);
}

std::size_t totalRows(const std::vector<ExportSheet>& sheets)
{
    std::size_t n = 0;
    for (const auto& s : sheets)
        n += s.rows.size();
    return n;
}

// ---- sales figures

struct Unit {
    std::string_view text;
    long long factor;
};
constexpr Unit units[] = {{"万", 10000}, {"亿", 100000000}, {"千", 1000}, {"w", 10000},
                          {"W", 10000},  {"k", 1000},       {"K", 1000}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- prices

// A plain decimal ("9.9", "199.00", "12"): digits with at most one point,
// few enough digits to be held exactly.
std::optional<double> priceNumber(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    int digits = 0, points = 0;
    for (char c : text) {
        if (isDigit(c))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1 || text.front() == '.' || text.back() == '.')
        return std::nullopt;
    return std::strtod(std::string(text).c_str(), nullptr);
}

// ---- CSV

void appendUtf8Row(std::string& out, const ProductRow& row)
{
    std::string salesUtf8;
    for (int c = 1; c < product_column_count; ++c) {
        const std::string& cell = row[c];
        if (c == 4)
            salesUtf8 = cell;
        append_csv_field(out, cell);
        out.push_back(',');
    }
    if (const auto n = sales_number(salesUtf8))
        out.append(std::to_string(*n));
    out.append("\r\n", 2);
}

std::string utf8TitleLine(Platform platform)
{
    std::string line;
    const auto& columns = product_columns(platform);
    for (int c = 1; c < product_column_count; ++c) {
        append_csv_field(line, columns[c].titleUtf8);
        line.push_back(',');
    }
    line.append(sales_number_title_utf8);
    line.append("\r\n", 2);
    return line;
}

ExportResult writeCsv(const std::string& path, ExportFormat format, const ExportSheet& sheet,
                      const ExportProgress& progress, const std::atomic<bool>* cancel)
{
    TempFile file(path);
    if (!file.opened())
        return failed(reasonOf(file.error()));
    const std::size_t total = sheet.rows.size();
    std::string block;
    if (format == ExportFormat::CsvUtf8)
        block = "\xEF\xBB\xBF" + utf8TitleLine(sheet.platform);
    else
        block = csv_title_line(sheet.platform);
    for (std::size_t i = 0; i < total; ++i) {
        if (cancelled(cancel))
            return cancelledResult();
        if (format == ExportFormat::CsvUtf8) {
            appendUtf8Row(block, sheet.rows[i]);
        } else {
            // GBK is made here, as the file is written: what GBK lacks is "?".
            std::string line;
            append_csv_row(line, sheet.rows[i]);
            block += support::toGbk(line);
        }
        if (block.size() >= csv_block_bytes) {
            if (!file.write(block))
                return failed(reasonOf(file.error()));
            block.clear();
        }
        if (progress && (i + 1) % progress_step == 0)
            progress(i + 1, total);
    }
    if (!file.write(block))
        return failed(reasonOf(file.error()));
    return commitWritten(file, total, progress, cancel);
}

// ---- workbook

// Columns a text takes on screen: CJK and other wide characters two, the rest one.
double displayWidth(std::string_view utf8)
{
    double width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        width += len >= 3 ? 2 : 1;
        i += len;
    }
    return width;
}

// Cuts a text to what a cell holds, at a character boundary.
std::string fitCell(std::string text)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > max_cell_chars) {
            text.resize(i);
            break;
        }
    }
    return text;
}

bool isWebLink(std::string_view text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

// A HYPERLINK formula for a link past the sheet's limit of link cells; the
// link is a string literal in it, its quotes doubled.
std::string linkFormula(const std::string& url)
{
    std::string quoted;
    for (char c : url) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    return "=HYPERLINK(\"" + quoted + "\",\"" + quoted + "\")";
}

struct Workbook {
    lxw_workbook* book = nullptr;
    ~Workbook()
    {
        if (book)
            lxw_workbook_free(book);
    }
    lxw_error close()
    {
        lxw_workbook* b = book;
        book = nullptr;
        return workbook_close(b);
    }
};

std::string uniqueSheetName(const std::string& name, std::vector<std::string>& used)
{
    std::string candidate = name;
    for (int n = 2; std::find(used.begin(), used.end(), candidate) != used.end(); ++n)
        candidate = name + " (" + std::to_string(n) + ")";
    used.push_back(candidate);
    return candidate;
}

// The library writes sheet data through temporary files and does not see a
// write to them fail (a full temporary folder): the workbook would come out
// short and look complete. So every sheet of the finished file is read back
// and must end where a sheet ends.
bool sheetsComplete(const std::string& path, std::size_t sheets)
{
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return false;
    bool complete = true;
    for (std::size_t n = 1; complete && n <= sheets; ++n) {
        const std::string name = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
        zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
        if (!file) {
            complete = false;
            break;
        }
        std::string tail;
        char buffer[1 << 16];
        zip_int64_t got;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
            tail.append(buffer, static_cast<std::size_t>(got));
            if (tail.size() > 64)
                tail.erase(0, tail.size() - 64);
        }
        complete = got == 0 && tail.find("</worksheet>") != std::string::npos;
        zip_fclose(file);
    }
    zip_discard(zip);
    return complete;
}

std::size_t rowsOf(const WorkbookSheet& sheet)
{
    return sheet.titlesUtf8.empty() ? 0 : sheet.cellsUtf8.size() / sheet.titlesUtf8.size();
}

ExportResult writeWorkbook(const std::string& path, const std::vector<WorkbookSheet>& sheets,
                           const ExportProgress& progress, const std::atomic<bool>* cancel)
{
    for (const WorkbookSheet& sheet : sheets) {
        if (sheet.titlesUtf8.empty() || sheet.columns.size() != sheet.titlesUtf8.size() ||
            sheet.cellsUtf8.size() % sheet.titlesUtf8.size() != 0 || sheet.titlesUtf8.size() > LXW_COL_MAX)
            return failed("工作表的列不完整");
        if (rowsOf(sheet) >= LXW_ROW_MAX)
            return failed("行数超过工作表的上限");
    }
    TempFile file(path);
    if (!file.opened())
        return failed(reasonOf(file.error()));
    file.release();  // the library writes the file under this name itself

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    Workbook wb;
    wb.book = workbook_new_opt(file.path().c_str(), &options);
    if (!wb.book)
        return failed("无法创建工作簿");
    lxw_format* bold = workbook_add_format(wb.book);
    format_set_bold(bold);
    lxw_format* link = workbook_get_default_url_format(wb.book);

    std::size_t total = 0;
    for (const WorkbookSheet& sheet : sheets)
        total += rowsOf(sheet);
    std::size_t done = 0;
    std::vector<std::string> used;
    for (const WorkbookSheet& sheet : sheets) {
        const std::string name = uniqueSheetName(sheet.nameUtf8, used);
        lxw_worksheet* ws = workbook_add_worksheet(wb.book, name.c_str());
        if (!ws)
            return failed("无法创建工作表");
        const std::size_t columns = sheet.titlesUtf8.size();
        const std::size_t rows = rowsOf(sheet);

        // Titles and widths first: in this mode every row goes to disk once written.
        std::vector<double> widths(columns);
        for (std::size_t c = 0; c < columns; ++c)
            widths[c] = displayWidth(sheet.titlesUtf8[c]);
        for (std::size_t i = 0; i < sheet.cellsUtf8.size(); ++i) {
            if (i % (progress_step * columns) == 0 && cancelled(cancel))
                return cancelledResult();
            const std::size_t c = i % columns;
            widths[c] = std::max(widths[c], displayWidth(sheet.cellsUtf8[i]));
        }
        for (std::size_t c = 0; c < columns; ++c)
            worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 std::clamp(widths[c] + 2, min_column_width, max_column_width), nullptr);
        worksheet_freeze_panes(ws, 1, 0);
        worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(columns - 1));
        for (std::size_t c = 0; c < columns; ++c)
            worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sheet.titlesUtf8[c].c_str(), bold);

        std::size_t links = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            if (cancelled(cancel))
                return cancelledResult();
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (std::size_t c = 0; c < columns; ++c) {
                const std::string& text = sheet.cellsUtf8[r * columns + c];
                if (text.empty())
                    continue;
                const auto col = static_cast<lxw_col_t>(c);
                lxw_error error = LXW_NO_ERROR;
                if (sheet.columns[c] == WorkbookSheet::Column::Link && isWebLink(text)) {
                    // Clickable. A sheet holds a limited number of link
                    // cells; later links become HYPERLINK formulas, and a
                    // link too long for both stays text.
                    if (links < LXW_MAX_NUMBER_URLS) {
                        error = worksheet_write_url(ws, row, col, text.c_str(), link);
                        if (error == LXW_NO_ERROR) {
                            ++links;
                            continue;
                        }
                    }
                    if (text.size() <= max_formula_link &&
                        worksheet_write_formula_str(ws, row, col, linkFormula(text).c_str(), link, text.c_str()) ==
                            LXW_NO_ERROR)
                        continue;
                } else if (sheet.columns[c] == WorkbookSheet::Column::Number) {
                    if (const auto number = priceNumber(text)) {
                        worksheet_write_number(ws, row, col, *number, nullptr);
                        continue;
                    }
                }
                // Titles, ids, sales texts, anything else: text, never a number.
                error = worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                if (error != LXW_NO_ERROR)
                    return failed(lxw_strerror(error));
            }
            ++done;
            if (progress && done % progress_step == 0)
                progress(done, total);
        }
    }
    if (cancelled(cancel))
        return cancelledResult();
    errno = 0;
    const lxw_error closed = wb.close();
    const int closeErrno = errno;
    if (closed != LXW_NO_ERROR)
        return failed(closeErrno ? reasonOf(closeErrno) : std::string(lxw_strerror(closed)));
    if (!sheetsComplete(file.path(), sheets.size()))
        return failed(reasonOf(ENOSPC));
    return commitWritten(file, total, progress, cancel);
}

// A product table as a sheet: its five columns in UTF-8, cut to what a cell
// holds, and the sales figure as a number.
std::optional<WorkbookSheet> productSheet(const ExportSheet& sheet, const std::atomic<bool>* cancel)
{
    WorkbookSheet out;
    out.nameUtf8 = export_sheet_name(sheet.platform);
    const auto& cols = product_columns(sheet.platform);
    for (int c = 1; c < product_column_count; ++c)
        out.titlesUtf8.push_back(cols[c].titleUtf8);
    out.titlesUtf8.push_back(sales_number_title_utf8);
    using Column = WorkbookSheet::Column;
    out.columns = {Column::Text, Column::Link, Column::Number, Column::Text, Column::Text, Column::Number};
    out.cellsUtf8.reserve(sheet.rows.size() * out.columns.size());
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        if (r % progress_step == 0 && cancelled(cancel))
            return std::nullopt;
        const ProductRow& row = sheet.rows[r];
        for (int c = 1; c < product_column_count; ++c)
            out.cellsUtf8.push_back(fitCell(row[c]));
        const auto sales = sales_number(out.cellsUtf8[out.cellsUtf8.size() - 2]);
        out.cellsUtf8.push_back(sales ? std::to_string(*sales) : std::string());
    }
    return out;
}

ExportResult writeXlsx(const std::string& path, const std::vector<ExportSheet>& sheets, const ExportProgress& progress,
                       const std::atomic<bool>* cancel)
{
    std::vector<WorkbookSheet> cells;
    for (const ExportSheet& sheet : sheets) {
        if (sheet.rows.size() >= LXW_ROW_MAX)
            return failed("行数超过工作表的上限");
        auto converted = productSheet(sheet, cancel);
        if (!converted)
            return cancelledResult();
        cells.push_back(std::move(*converted));
    }
    return writeWorkbook(path, cells, progress, cancel);
}

}  // namespace

ExportSyncCall set_export_sync(ExportSyncCall call) { return syncCall.exchange(call); }

std::optional<long long> sales_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && !isDigit(text[i]))
        ++i;
    if (i == text.size())
        return std::nullopt;
    // Integer part, digit groups separated by commas allowed ("1,234").
    unsigned long long whole = 0;
    constexpr unsigned long long limit = 1ULL << 62;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i])) {
            whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
            if (whole > limit)
                return std::nullopt;
        } else if (text[i] == ',' && i + 1 < text.size() && isDigit(text[i + 1])) {
            continue;
        } else {
            break;
        }
    }
    // Fraction digits: kept exactly (at most 9 matter for any unit).
    unsigned long long fraction = 0, scale = 1;
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
        for (++i; i < text.size() && isDigit(text[i]); ++i)
            if (scale < 1000000000ULL) {
                fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
                scale *= 10;
            }
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long factor = 1;
    for (const Unit& u : units)
        if (text.substr(i, u.text.size()) == u.text) {
            factor = u.factor;
            break;
        }
    const unsigned __int128 value =
        static_cast<unsigned __int128>(whole) * factor + static_cast<unsigned __int128>(fraction) * factor / scale;
    if (value > static_cast<unsigned __int128>(LLONG_MAX))
        return std::nullopt;
    return static_cast<long long>(value);
}

const char* export_sheet_name(Platform platform) { return platform_info(platform).label; }

std::optional<ExportFormat> export_format_for_path(const std::string& path)
{
    const std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".csv")
        return ExportFormat::CsvGbk;
    if (ext == ".xlsx")
        return ExportFormat::Xlsx;
    return std::nullopt;
}

std::string export_path_with_extension(const std::string& path, ExportFormat format)
{
    if (path.empty() || path.back() == '/')
        return path;
    if (!std::filesystem::path(path).extension().empty())
        return path;
    return path + (format == ExportFormat::Xlsx ? ".xlsx" : ".csv");
}

ExportResult export_workbook(const std::string& path, std::vector<WorkbookSheet> sheets, const ExportProgress& progress,
                             const std::atomic<bool>* cancel)
{
    ignoreFileSizeSignal();
    if (sheets.empty())
        return failed("没有要导出的表格");
    for (WorkbookSheet& sheet : sheets)
        for (std::string& cell : sheet.cellsUtf8)
            cell = fitCell(std::move(cell));
    return writeWorkbook(path, sheets, progress, cancel);
}

ExportResult export_rows(const std::string& path, ExportFormat format, const std::vector<ExportSheet>& sheets,
                         const ExportProgress& progress, const std::atomic<bool>* cancel)
{
    ignoreFileSizeSignal();
    if (sheets.empty())
        return failed("没有要导出的表格");
    if (format == ExportFormat::Xlsx)
        return writeXlsx(path, sheets, progress, cancel);
    if (sheets.size() != 1)
        return failed("CSV 文件只能保存一个表格");
    return writeCsv(path, format, sheets.front(), progress, cancel);
}

namespace {

// The caches alive, by their table.
std::mutex cachesMutex;
std::unordered_map<const ProductTable*, CsvLineCache*>& lineCaches()
{
    static std::unordered_map<const ProductTable*, CsvLineCache*> caches;
    return caches;
}

}  // namespace

CsvLineCache::CsvLineCache(ProductTable& table) : table_(table)
{
    table_.attach(observer_, {.appended = {}, .cleared = [this] { clears_.fetch_add(1); }});
    std::lock_guard lock(cachesMutex);
    lineCaches()[&table_] = this;
}

CsvLineCache::~CsvLineCache()
{
    {
        std::lock_guard lock(cachesMutex);
        lineCaches().erase(&table_);
    }
    table_.detach(observer_);
}

std::string CsvLineCache::snapshot(std::size_t* rowCount)
{
    std::lock_guard lock(mutex_);
    // The rows after those kept, read in one step; a clear since (seen
    // under the table's lock, as the visit is) starts the lines again.
    for (;;) {
        const std::uint64_t clears = clears_.load();
        if (clears != clearsSeen_) {
            clearsSeen_ = clears;
            rows_ = 0;
            lines_.clear();
        }
        std::string added;
        const std::size_t visited =
            table_.visitRows(rows_, static_cast<std::size_t>(-1),
                             [&added](std::size_t, const ProductRow& row) { append_csv_row(added, row); });
        if (clears_.load() != clears)
            continue;
        lines_ += support::toGbk(added);
        rows_ += visited;
        break;
    }
    if (rowCount)
        *rowCount = rows_;
    return csv_title_line(table_.platform()) + lines_;
}

std::string gbk_csv_snapshot(const ProductTable& table, std::size_t* rowCount)
{
    {
        std::lock_guard lock(cachesMutex);  // the cache stays while it is used
        if (const auto it = lineCaches().find(&table); it != lineCaches().end())
            return it->second->snapshot(rowCount);
    }
    // The rows are read in one step and written as UTF-8 lines; those become GBK here.
    std::string lines;
    const std::size_t rows = table.visitRows(
        0, static_cast<std::size_t>(-1), [&lines](std::size_t, const ProductRow& row) { append_csv_row(lines, row); });
    if (rowCount)
        *rowCount = rows;
    return csv_title_line(table.platform()) + support::toGbk(lines);
}

ExportResult export_csv_bytes(const std::string& path, const std::string& bytes, std::size_t rowCount,
                              const ExportProgress& progress, const std::atomic<bool>* cancel)
{
    ignoreFileSizeSignal();
    TempFile file(path);
    if (!file.opened())
        return failed(reasonOf(file.error()));
    // Progress counts rows in proportion to the bytes written.
    for (std::size_t at = 0; at < bytes.size(); at += csv_block_bytes) {
        if (cancelled(cancel))
            return cancelledResult();
        const std::size_t n = std::min(csv_block_bytes, bytes.size() - at);
        if (!file.write(bytes.data() + at, n))
            return failed(reasonOf(file.error()));
        if (progress)
            progress(static_cast<std::size_t>(static_cast<double>(at + n) / bytes.size() * rowCount), rowCount);
    }
    return commitWritten(file, rowCount, {}, cancel);  // progress went with the blocks
}

}  // namespace desk
