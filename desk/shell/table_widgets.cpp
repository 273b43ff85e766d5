/*
 * Helpers that build and fill the QTableWidgets used as read-only lists; every cell gets a new
 * item owned by the table.
 */
#include "desk/shell/table_widgets.h"

#include <QHeaderView>
#include <QTableWidget>

namespace desk {

QTableWidget* make_read_only_table(const QStringList& titles, const QString& name)
{
    auto* t = new QTableWidget(0, static_cast<int>(titles.size()));
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(titles);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

void set_table_row(QTableWidget* table, int row, const QStringList& cells)
{
    for (int c = 0; c < cells.size(); ++c)
        table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void fill_table(QTableWidget* table, const std::vector<QStringList>& rows)
{
    // Setting the row count first drops rows past rows.size(), so an empty vector clears the
    // table; items in the rows that stay are replaced cell by cell.
    table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        set_table_row(table, static_cast<int>(r), rows[r]);
}

}  // namespace desk
