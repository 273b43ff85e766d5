/*
 * Checks ProductTableModel, the Qt item model over a shared ProductTable. Rows added to the table
 * from another thread reach the model through queued events that the main thread serves, and each
 * one is announced by rowAppended. A clear followed by new rows is mirrored in order. The header
 * titles, widths and alignments come from per-platform column data. A table that outlives its
 * model keeps accepting rows with no observer. QAbstractItemModelTester in fatal mode checks the
 * model's signals as they happen.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <thread>

#include "desk/scraping/product_table_model.h"
#include "qt_app.h"
#include "support/text.h"
#include "desk/scraping/product_rows.h"

using namespace desk;
using scraping_test::serveUntil;

TEST(ProductTableModel, MirrorsRowsAddedOnOtherThreadsAndPassesTester)
{
    scraping_test::app();
    auto table = std::make_shared<ProductTable>(Platform::A1688);
    // The table holds one row, id "0", before the model exists, so the model must pick it up when
    // it is built rather than through rowAppended.
    add_product_row(*table, {"已有😀𠮷", "0", "1", "2", "s"});

    ProductTableModel model(table);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy appended(&model, &ProductTableModel::rowAppended);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QString::fromUtf8("已有😀𠮷"));  // as the page shows it

    // Ids are i % 40, giving 1..39, then 0, then 1..10 again. Only ids 1..39 are new, so 39 rows
    // are added and the other eleven adds are refused as duplicates.
    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i)
            add_product_row(*table, {"标题" + std::to_string(i), std::to_string(i % 40), "", "", ""});
    });
    worker.join();
    // Rows from the worker reach the model as queued events, so events are served until the
    // model's count catches up with the table's.
    ASSERT_TRUE(serveUntil([&] { return model.rowCount() == static_cast<int>(table->rowCount()); }));
    EXPECT_EQ(model.rowCount(), 40);  // ids 0..39, id 0 already present
    EXPECT_EQ(appended.count(), 39);
    // The last rowAppended carries 39, the index of the fortieth row, whose running number is
    // "40".
    EXPECT_EQ(appended.last().at(0).toInt(), 39);
    EXPECT_EQ(model.data(model.index(39, 0)).toString(), "40");
    // Column 2 shows the link built from the product id, not the id itself.
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), "https://detail.1688.com/offer/1.html");
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), QString::fromUtf8("标题1"));

    // Clear, then add again: the model follows in order.
    table->clear();
    add_product_row(*table, {"again", "5", "", "", ""});
    ASSERT_TRUE(
        serveUntil([&] { return model.rowCount() == 1 && model.data(model.index(0, 1)).toString() == "again"; }));
    // The clear restarts the running number, so the first row after it is numbered "1".
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "1");
}

TEST(ProductTableModel, HeaderTitlesWidthsAndAlignments)
{
    scraping_test::app();
    ProductTableModel model(std::make_shared<ProductTable>(Platform::Taobao));
    const char* titles[] = {"ID", "商品标题", "商品ID", "价格", "销量", "店铺ID"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
    EXPECT_EQ(ProductTableModel::columnWidth(Platform::Taobao, 4), 80);
    EXPECT_EQ(ProductTableModel::columnWidth(Platform::Pdd, 3), 50);
    // Column 0, and column 5 on Taobao alone, are left aligned and vertically centred. The other
    // columns, Jd's column 5 included, are centred.
    EXPECT_EQ(ProductTableModel::columnAlignment(Platform::Taobao, 0), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(ProductTableModel::columnAlignment(Platform::Taobao, 1), Qt::AlignCenter);
    EXPECT_EQ(ProductTableModel::columnAlignment(Platform::Taobao, 5), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(ProductTableModel::columnAlignment(Platform::Jd, 5), Qt::AlignCenter);
    EXPECT_EQ(model.headerData(5, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignLeft | Qt::AlignVCenter);
}

TEST(ProductTableModel, ModelGoneBeforeQueuedRowsArrive)
{
    scraping_test::app();
    auto table = std::make_shared<ProductTable>(Platform::Pdd);
    {
        ProductTableModel model(table);
        add_product_row(*table, {"a", "1", "", "", ""});
    }
    add_product_row(*table, {"b", "2", "", "", ""});  // no observer any more
    // Serves whatever the first add queued for the destroyed model. Passing means that event
    // touched nothing, and the table still holds both rows.
    QCoreApplication::processEvents();
    EXPECT_EQ(table->rowCount(), 2u);
}
