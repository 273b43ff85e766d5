/*
 * Writes and reads back the lines of a product CSV. A field gets a leading apostrophe when a
 * spreadsheet would run it as a formula, and quotes when it holds a comma, quote, CR or LF.
 * csv_cell_needs_guard decides the guard for both writing and reading, so csv_unguarded_cell
 * undoes exactly what csv_guarded_cell and append_csv_field add. rows_from_csv_lines parses the
 * lines that append_csv_row writes.
 */
#include "desk/export/csv_lines.h"

#include "support/text.h"

namespace desk {

namespace {

// Bytes that make a field need quotes. GBK trail bytes are 0x40 and above,
// so these ASCII bytes only ever stand for themselves.
constexpr bool needs_quote(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

constexpr bool starts_formula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits, and optionally a point and digits.
bool plain_number(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t whole = i;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    if (i == whole)
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        if (i == fraction)
            return false;
    }
    return i == text.size();
}

}  // namespace

bool csv_cell_needs_guard(std::string_view cell)
{
    // Leading apostrophes are skipped, so "'=x" also gets a guard and is written "''=x". That lets
    // csv_unguarded_cell strip exactly one apostrophe. An empty cell, or one made only of
    // apostrophes, gets no guard.
    const std::size_t start = cell.find_first_not_of('\'');
    if (start == std::string_view::npos)
        return false;
    // "-1.50" begins like a formula but is a plain number, so it is left alone. "-.5" and
    // "=SUM(A1)" are guarded.
    return starts_formula(cell[start]) && !plain_number(cell.substr(start));
}

std::string csv_guarded_cell(std::string_view cell)
{
    std::string out;
    if (csv_cell_needs_guard(cell))
        out.push_back('\'');
    out.append(cell);
    return out;
}

std::string_view csv_unguarded_cell(std::string_view written)
{
    // The apostrophe is taken off only when the rest would itself need a guard. So "'abc", written
    // unguarded, comes back unchanged.
    if (!written.empty() && written.front() == '\'' && csv_cell_needs_guard(written.substr(1)))
        written.remove_prefix(1);
    return written;
}

void append_csv_field(std::string& out, std::string_view field)
{
    const bool guard = csv_cell_needs_guard(field);
    bool quote = false;
    for (char c : field)
        if (needs_quote(static_cast<unsigned char>(c))) {
            quote = true;
            break;
        }
    if (!quote) {
        if (guard)
            out.push_back('\'');
        out.append(field);
        return;
    }
    out.push_back('"');
    // The guard goes inside the quotes, so it belongs to the cell's value. For example, =a,b is
    // written "'=a,b".
    if (guard)
        out.push_back('\'');
    for (char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::vector<ProductRow> rows_from_csv_lines(std::string_view bytes)
{
    std::vector<ProductRow> rows;
    std::size_t i = 0;
    while (i < bytes.size()) {
        ProductRow row;
        // Column 0 is not read from the bytes; it is the row's position, counted from 1.
        row[0] = std::to_string(rows.size() + 1);
        int column = 1;
        for (;;) {
            std::string& cell = row[column];
            // In a quoted part, a doubled quote stands for one quote. Bytes after the closing
            // quote, up to the next comma or CR, are appended to the same cell.
            if (i < bytes.size() && bytes[i] == '"') {
                for (++i; i < bytes.size(); ++i) {
                    if (bytes[i] == '"') {
                        if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                            cell.push_back('"');
                            ++i;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    cell.push_back(bytes[i]);
                }
            }
            // Only a comma or CR ends a field here. A bare LF outside quotes stays in the cell.
            const std::size_t end = bytes.find_first_of(std::string_view(",\r", 2), i);
            cell.append(bytes.substr(i, (end == std::string_view::npos ? bytes.size() : end) - i));
            i = end == std::string_view::npos ? bytes.size() : end;
            // The guard is removed only after unquoting, because append_csv_field puts it inside
            // the quotes.
            cell.erase(0, cell.size() - csv_unguarded_cell(cell).size());
            if (i < bytes.size() && bytes[i] == ',' && column < product_column_count - 1) {
                ++i;
                ++column;
                continue;
            }
            // The line's end: CR LF.
            if (i < bytes.size() && bytes[i] == '\r')
                ++i;
            if (i < bytes.size() && bytes[i] == '\n')
                ++i;
            break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string csv_title_line(Platform platform)
{
    std::string line;
    const auto& columns = product_columns(platform);
    for (int c = 1; c < product_column_count; ++c) {
        append_csv_field(line, support::toGbk(columns[c].titleUtf8));
        // Titles are UTF-8 and become GBK here. Each field is followed by a comma, except the
        // last, which is followed by CR LF.
        line.append(c == product_column_count - 1 ? "\r\n" : ",");
    }
    return line;
}

void append_csv_row(std::string& out, const ProductRow& row)
{
    for (int c = 1; c < product_column_count; ++c) {
        // Cells are appended in whatever encoding they already hold; nothing is converted here.
        append_csv_field(out, row[c]);
        if (c == product_column_count - 1)
            out.append("\r\n", 2);
        else
            out.push_back(',');
    }
}

}  // namespace desk
