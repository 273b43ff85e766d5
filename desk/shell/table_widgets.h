#pragma once
// The read-only tables of the history, team and meter views: whole rows
// selected, no editing, no row numbers, the last column taking the rest.
#include <QStringList>
#include <vector>

class QTableWidget;

namespace desk {

// A table of these column titles; `name` is its object name, which the
// window tests find it by.
QTableWidget* make_read_only_table(const QStringList& titles, const QString& name);
// Puts `cells` into row `row` (which must exist), from the first column.
void set_table_row(QTableWidget* table, int row, const QStringList& cells);
// Replaces the table's rows with `rows`.
void fill_table(QTableWidget* table, const std::vector<QStringList>& rows);

}  // namespace desk
