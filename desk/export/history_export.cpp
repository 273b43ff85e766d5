/*
 * Turns a list of product changes into export forms: a five-column CSV built in UTF-8 and then
 * converted to GBK or prefixed with a byte-order mark, or a workbook sheet with the same columns.
 * export_changes picks the form by format and hands the bytes or the sheet to the export writer,
 * which writes the file whole. write_changes_csv is the GBK case reduced to a yes or no.
 */
#include "desk/export/history_export.h"

#include "desk/export/csv_lines.h"
#include "support/text.h"

namespace desk {

std::string change_kind_text(ProductChange::Kind kind)
{
    switch (kind) {
    case ProductChange::Kind::New: return "新增";
    case ProductChange::Kind::Gone: return "下架";
    case ProductChange::Kind::PriceChanged: return "价格变化";
    case ProductChange::Kind::SalesChanged: return "销量变化";
    }
    // A value outside the four named kinds falls out of the switch and gets an empty cell.
    return {};
}

namespace {

// The CSV lines in UTF-8, as the store keeps the text.
std::string changes_csv_text(const std::vector<ProductChange>& changes)
{
    std::string out = "变化,商品标题,商品ID,原值,新值\r\n";
    for (const ProductChange& c : changes) {
        append_csv_field(out, change_kind_text(c.kind));
        // Each of the four fields after the kind gets a leading comma, so every line has five
        // fields even when some are empty.
        for (const std::string* field : {&c.title, &c.link, &c.oldValue, &c.newValue}) {
            out += ',';
            append_csv_field(out, *field);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

std::string changes_csv_bytes(const std::vector<ProductChange>& changes)
{
    // GBK is made here, as the file is written; what GBK lacks becomes "?".
    return support::toGbk(changes_csv_text(changes));
}

bool write_changes_csv(const std::vector<ProductChange>& changes, const std::string& path)
{
    return export_changes(changes, path, ExportFormat::CsvGbk).ok();
}

WorkbookSheet changes_workbook_sheet(const std::vector<ProductChange>& changes)
{
    using Column = WorkbookSheet::Column;
    WorkbookSheet sheet;
    sheet.nameUtf8 = "变化";
    sheet.titlesUtf8 = {"变化", "商品标题", "商品ID", "原值", "新值"};
    sheet.columns = {Column::Text, Column::Text, Column::Link, Column::Number, Column::Number};
    sheet.cellsUtf8.reserve(changes.size() * sheet.columns.size());
    for (const ProductChange& c : changes) {
        sheet.cellsUtf8.push_back(change_kind_text(c.kind));
        for (const std::string* text : {&c.title, &c.link, &c.oldValue, &c.newValue})
            sheet.cellsUtf8.push_back(*text);
    }
    return sheet;
}

ExportResult export_changes(const std::vector<ProductChange>& changes, const std::string& path, ExportFormat format,
                            const std::atomic<bool>* cancel)
{
    switch (format) {
    case ExportFormat::Xlsx: return export_workbook(path, {changes_workbook_sheet(changes)}, {}, cancel);
    case ExportFormat::CsvUtf8:
        // EF BB BF is the UTF-8 byte-order mark; the text after it is left in UTF-8, not
        // converted.
        return export_csv_bytes(path, "\xEF\xBB\xBF" + changes_csv_text(changes), changes.size(), {}, cancel);
    // CsvGbk breaks out so that it and any value outside the enum both end in the GBK write below.
    case ExportFormat::CsvGbk: break;
    }
    // The row count is the number of changes; the title line is not counted.
    return export_csv_bytes(path, changes_csv_bytes(changes), changes.size(), {}, cancel);
}

}  // namespace desk
