#pragma once
// The lines of a product CSV file: fields guarded against spreadsheet
// formulas and quoted where they must be, the title line, row lines, and
// row lines read back. No files here (csv_export.h, export_writer.h).
#include <string>
#include <string_view>
#include <vector>

#include "desk/scraping/product_table.h"

namespace desk {

// Spreadsheets (Excel, WPS) run a CSV cell that begins with "=", "+", "-",
// "@", a tab or a carriage return as a formula, and page texts can begin so.
// Such a cell is written with a leading apostrophe, which makes it text.
// A plain number is written as it is: an optional sign, one or more digits,
// optionally a decimal point and one or more digits ("-1.50", "+3", "12";
// not "-.5", "-1.", "+1e5", "-1,234", which count as text). A cell that
// begins with apostrophes followed by what would be guarded gets one more,
// so that csv_unguarded_cell gives back exactly the cell that was written.
// The cells are GBK or UTF-8: the bytes looked at are ASCII in both.
bool csv_cell_needs_guard(std::string_view cell);
// The cell as a CSV file carries it (before any quoting).
std::string csv_guarded_cell(std::string_view cell);
// The cell as it was before csv_guarded_cell.
std::string_view csv_unguarded_cell(std::string_view written);

// Appends one field, guarded against formulas and quoted only where it must be.
void append_csv_field(std::string& out, std::string_view field);
// The title line of a platform's table, with its CR LF.
std::string csv_title_line(Platform platform);
// A row's line (columns 1 to 5), with its CR LF, in the cells' encoding.
void append_csv_row(std::string& out, const ProductRow& row);
// Rows read back from their export lines (as append_csv_row writes them,
// formula guards taken off); column 0 numbers them from 1.
std::vector<ProductRow> rows_from_csv_lines(std::string_view bytes);

}  // namespace desk
