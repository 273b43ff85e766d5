#pragma once
// Writing product rows to a file in one of the export formats, with no
// widgets: the desk's export buttons and the command line both come here.
//
// Formats:
// - CsvGbk: the desk's CSV as it always was (GBK, no byte-order mark, title
//   line of columns 1..5, CR LF after every line, a field holding a comma,
//   quote, CR or LF quoted with inner quotes doubled).
// - CsvUtf8: the same layout in UTF-8 with a byte-order mark, and a sixth
//   column "销量(数值)", the sales figure as a number.
// - Xlsx: an Excel workbook with one sheet per table, named after its
//   platform: a frozen bold title row with an auto-filter, columns fitted to
//   their content, ids and links as text, links clickable, prices as numbers
//   where they read as one, and the "销量(数值)" column.
//
// A file appears complete or not at all: the bytes go to a temporary file
// beside the target, which replaces it only once everything is written and
// flushed to disk; the folder is flushed after the rename, so a reported
// export survives a power cut. A cancelled or failed export leaves the
// previous file as it was. A replaced file keeps its permission bits (a new
// one gets the umask's).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/scraping/product_table.h"

namespace desk {

enum class ExportFormat { CsvGbk, CsvUtf8, Xlsx };

// One table to write: its platform (titles, sheet name) and its rows as the
// table holds them (UTF-8 cells, column 0 the running number, never written).
struct ExportSheet {
    Platform platform;
    std::vector<ProductRow> rows;
};

struct ExportResult {
    enum class Status { Written, Cancelled, Failed };
    Status status = Status::Failed;
    std::size_t rowsWritten = 0;  // rows of all sheets, title lines not counted; 0 unless Written
    std::string reasonUtf8;       // why it failed; empty otherwise
    bool targetReplaced = false;  // failed after the new file took the target's place
    bool ok() const { return status == Status::Written; }
};

// The flushes of a written file: the file itself before it takes the
// target's place, then the folder that holds the name.
enum class ExportSync { File, Folder };
// Flushes the file or folder open as fd to disk (fsync; FlushFileBuffers on
// Windows, where a folder needs none). False with errno set when it fails.
using ExportSyncCall = bool (*)(ExportSync what, int fd);
// Puts call in the place of the system's flush for every later export and
// returns the one it replaces. For tests.
ExportSyncCall set_export_sync(ExportSyncCall call);

// Told how many rows of all sheets are written so far and how many there are
// in all; called on the writing thread, often enough for a progress bar.
using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;

// Writes the sheets to path (UTF-8 local path). The CSV formats hold one
// table: more than one sheet is refused. cancel, when given, is read between
// rows; once set, the export stops and reports Cancelled.
ExportResult export_rows(const std::string& path, ExportFormat format, const std::vector<ExportSheet>& sheets,
                         const ExportProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// A sheet of any table for the workbook: titles and cells in UTF-8, laid
// out as the product sheets are (bold frozen title row with an auto-filter,
// fitted widths). A Link cell holding a web address is clickable; a Number
// cell that reads as a plain number ("12.50", "300") is written as one;
// everything else is text.
struct WorkbookSheet {
    enum class Column { Text, Link, Number };
    std::string nameUtf8;
    std::vector<std::string> titlesUtf8;
    std::vector<Column> columns;         // one for each title
    std::vector<std::string> cellsUtf8;  // row after row, as many a row as there are titles
};

// Writes the sheets as one workbook, the same way export_rows does.
ExportResult export_workbook(const std::string& path, std::vector<WorkbookSheet> sheets,
                             const ExportProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// The format a file name asks for by its extension (case ignored): ".csv"
// the GBK CSV, ".xlsx" the workbook; nothing for any other name. The UTF-8
// CSV is chosen by naming the format.
std::optional<ExportFormat> export_format_for_path(const std::string& path);

// The path with the format's extension (".csv" or ".xlsx") appended when
// its file name has no extension; unchanged otherwise.
std::string export_path_with_extension(const std::string& path, ExportFormat format);

// The sales figure a platform shows, read as a lower bound: "已拼10万+件"
// 100000, "已拼1.2万+件" 12000, "月销 1000" 1000, "1000+人付款" 1000, "1亿+"
// 100000000, "0人付款" 0. Text without a figure ("品牌好货", "无", "") reads
// as nothing. Takes UTF-8.
std::optional<long long> sales_number(std::string_view textUtf8);

// The sheet name of a platform's table: its label.
const char* export_sheet_name(Platform platform);

// Title of the extra column of the UTF-8 CSV and the workbook.
inline constexpr const char* sales_number_title_utf8 = "销量(数值)";

// The GBK CSV of a table's rows now (title line and row lines): the rows are
// read in one step, written as UTF-8 lines and converted; a character GBK
// cannot hold becomes "?".
std::string gbk_csv_snapshot(const ProductTable& table, std::size_t* rowCount = nullptr);

// Keeps the GBK lines of a table's rows as the table grows, so that
// gbk_csv_snapshot converts only the rows added since its last call. While
// one lives, every snapshot of its table goes through it. It must end
// before its table does.
class CsvLineCache {
public:
    explicit CsvLineCache(ProductTable& table);
    ~CsvLineCache();
    CsvLineCache(const CsvLineCache&) = delete;
    CsvLineCache& operator=(const CsvLineCache&) = delete;

    std::string snapshot(std::size_t* rowCount);

private:
    ProductTable& table_;
    int observer_ = 0;
    std::mutex mutex_;
    std::atomic<std::uint64_t> clears_{0};
    std::uint64_t clearsSeen_ = 0;
    std::size_t rows_ = 0;
    std::string lines_;  // GBK, rows [0, rows_)
};

// Writes bytes that are already a whole CSV file (title line and rowCount
// row lines, GBK or UTF-8) the same way export_rows writes a file: complete,
// flushed to disk and with the replaced file's permission bits.
ExportResult export_csv_bytes(const std::string& path, const std::string& bytes, std::size_t rowCount,
                              const ExportProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace desk
