#pragma once
// The changes between two runs as a CSV file, laid out as the table export
// is: GBK bytes, no byte-order mark, a title line, CR LF after every line,
// fields quoted only where they hold a comma, a quote or a line break.
#include <string>
#include <vector>

#include "desk/export/export_writer.h"
#include "desk/store/store.h"

namespace desk {

// "新增", "下架", "价格变化", "销量变化" (UTF-8, as the change texts).
std::string change_kind_text(ProductChange::Kind kind);
// Title line "变化,商品标题,商品ID,原值,新值" and one line per change, in
// GBK: what GBK cannot hold becomes "?".
std::string changes_csv_bytes(const std::vector<ProductChange>& changes);
// Writes the file whole or not at all (a temporary beside it, then renamed).
bool write_changes_csv(const std::vector<ProductChange>& changes, const std::string& path);

// The changes as a workbook sheet "变化" with the CSV's columns: links
// clickable, old and new prices as numbers.
WorkbookSheet changes_workbook_sheet(const std::vector<ProductChange>& changes);
// Writes the changes as the GBK CSV or as a workbook (the UTF-8 CSV is
// written as the GBK one is, in UTF-8 with a byte-order mark).
ExportResult export_changes(const std::vector<ProductChange>& changes, const std::string& path, ExportFormat format,
                            const std::atomic<bool>* cancel = nullptr);

}  // namespace desk
