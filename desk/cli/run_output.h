#pragma once
// The output file of a command-line run. The file is written whole at
// every checkpoint and at the end, through a temporary file beside it that
// replaces it only once complete, so whenever the run stops the file on disk
// is a complete file with every row gathered so far.
//
// The format follows the extension: ".csv" is the GBK CSV the export button
// writes (UTF-8 with --utf8), ".xlsx" the workbook; the rows are written by
// the export writer, as the export button writes them.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "desk/core/page_state.h"
#include "desk/export/export_writer.h"
#include "support/result.h"

namespace desk {
class ProductTable;
}

namespace desk::cli {

using OutputFormat = ExportFormat;

// By the path's extension, ignoring case; nothing for an unknown one.
std::optional<OutputFormat> output_format_for(const std::string& path);

class RunOutput {
public:
    RunOutput(std::string path, OutputFormat format, Platform platform, bool append);

    // Checks that the file can be written (and, when appending, reads the
    // file that is there); a failure says why, naming the file. Appending refuses a file
    // of another encoding (GBK, or UTF-8 with its byte-order mark) or whose
    // title line differs from the one this run writes; such a file is left
    // as it is.
    support::Result<void> open();
    // Writes the file: with --append the content that was there plus the
    // table's rows whose link it did not hold, else the table's rows.
    support::Result<void> write(const ProductTable& table);

    // Rows of the table the last write added to the file.
    std::size_t rowsWritten() const { return rowsWritten_; }
    const std::string& path() const { return path_; }

private:
    // The file held (kept_) is of this run's encoding and columns.
    support::Result<void> keepsLayout();

    std::string path_;
    OutputFormat format_;
    Platform platform_;
    bool append_;
    std::string kept_;  // the file's bytes as they were when appending
    std::unordered_set<std::string> keptLinks_;
    std::size_t rowsWritten_ = 0;
};

// The product links (column "商品ID") of a CSV file as the export writes it,
// title line skipped. Quoted fields may hold commas, quotes and line breaks.
std::unordered_set<std::string> csv_links(const std::string& bytes);

}  // namespace desk::cli
