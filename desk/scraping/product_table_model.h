#pragma once
// The Qt face of a ProductTable, for the list view. Lives on the GUI thread;
// the table's changes (made on any thread) reach it as queued events in the
// order they happened, each carrying the finished row.
#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include <array>
#include <memory>

#include "desk/scraping/product_table.h"

namespace desk {

class ProductTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ProductTableModel(std::shared_ptr<ProductTable> table, QObject* parent = nullptr);
    ~ProductTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    Platform platform() const { return platform_; }
    const std::shared_ptr<ProductTable>& table() const { return table_; }

    // Fixed layout of the platform's list: titles, pixel widths, alignments.
    static QString columnTitle(Platform platform, int column);
    static int columnWidth(Platform platform, int column);
    static Qt::Alignment columnAlignment(Platform platform, int column);

signals:
    // A row was appended at this position: the view scrolls it into view.
    void rowAppended(int row);

private:
    using Cells = std::array<QString, product_column_count>;
    void appendRow(const ProductRow& row);
    void clearRows();

    std::shared_ptr<ProductTable> table_;
    const Platform platform_;
    int observerId_ = 0;
    QVector<Cells> rows_;
};

}  // namespace desk
