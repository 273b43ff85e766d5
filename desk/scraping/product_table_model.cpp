/*
 * Mirrors a ProductTable's shown rows as QStrings for a Qt view. The constructor attaches an
 * observer that posts each append and each clear as queued calls to this object. It starts from
 * the snapshot attach returns under the same lock, so no row is missed or shown twice. appendRow
 * and clearRows keep rows_ in step, and the destructor detaches. The column layout comes from the
 * platform's fixed columns.
 */
#include "desk/scraping/product_table_model.h"

#include <QMetaObject>

namespace desk {

namespace {

// Cells are UTF-8, shown as the page showed them.
QString cellText(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

ProductTableModel::ProductTableModel(std::shared_ptr<ProductTable> table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)), platform_(table_->platform())
{
    ProductTable::Observer observer;
    // Runs under the table's lock on the adding thread: only posts. The
    // destructor detaches under the same lock, so `this` is alive here; an
    // event still queued when the model goes is dropped by Qt.
    observer.appended = [this](std::size_t, const ProductRow& row) {
        // The queued lambda copies the row, so it never reads the table after the lock is
        // released.
        QMetaObject::invokeMethod(
            this, [this, row] { appendRow(row); }, Qt::QueuedConnection);
    };
    observer.cleared = [this] {
        QMetaObject::invokeMethod(
            this, [this] { clearRows(); }, Qt::QueuedConnection);
    };
    const std::vector<ProductRow> present = table_->attach(observerId_, std::move(observer));
    // The snapshot becomes the starting rows before any queued append runs.
    rows_.reserve(static_cast<qsizetype>(present.size()));
    for (const auto& row : present) {
        Cells cells;
        for (int c = 0; c < product_column_count; ++c)
            cells[c] = cellText(row[c]);
        rows_.push_back(std::move(cells));
    }
}

ProductTableModel::~ProductTableModel() { table_->detach(observerId_); }

int ProductTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProductTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : product_column_count;
}

QVariant ProductTableModel::data(const QModelIndex& index, int role) const
{
    // Out-of-range or child indexes give an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip shows the full cell text, the same as the display.
    case Qt::ToolTipRole: return rows_[index.row()][index.column()];
    case Qt::TextAlignmentRole: return QVariant::fromValue(columnAlignment(platform_, index.column()));
    default: return {};
    }
}

QVariant ProductTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= product_column_count)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole: return columnTitle(platform_, section);
    case Qt::TextAlignmentRole: return QVariant::fromValue(columnAlignment(platform_, section));
    default: return {};
    }
}

QString ProductTableModel::columnTitle(Platform platform, int column)
{
    if (column < 0 || column >= product_column_count)
        return {};
    return QString::fromUtf8(product_columns(platform)[column].titleUtf8);
}

int ProductTableModel::columnWidth(Platform platform, int column)
{
    if (column < 0 || column >= product_column_count)
        return 0;
    return product_columns(platform)[column].width;
}

Qt::Alignment ProductTableModel::columnAlignment(Platform platform, int column)
{
    if (column < 0 || column >= product_column_count)
        return Qt::AlignLeft | Qt::AlignVCenter;
    // Every alignment other than Left is shown centred both ways.
    return product_columns(platform)[column].align == ColumnAlign::Left ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                                        : Qt::AlignCenter;
}

void ProductTableModel::appendRow(const ProductRow& row)
{
    Cells cells;
    for (int c = 0; c < product_column_count; ++c)
        cells[c] = cellText(row[c]);
    // A new row goes at the end: with 5 rows it is inserted at position 5, and rowAppended(5) lets
    // the view scroll there.
    const int position = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), position, position);
    rows_.push_back(std::move(cells));
    endInsertRows();
    emit rowAppended(position);
}

void ProductTableModel::clearRows()
{
    // An empty model skips the reset, so clearing an empty table does not reset the view.
    if (rows_.isEmpty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

}  // namespace desk
