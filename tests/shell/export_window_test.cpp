// The window's side of the export, offscreen: the save dialog's file types
// and the choice it returns, the progress dialog that shows itself after half
// a second and cancels, and the result box with its detail line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/run_control.h"
#include "desk/shell/export_buttons.h"
#include "desk/shell/export_window.h"
#include "tests/common/files.h"
#include "support/text.h"
#include "tests/common/serve.h"
#include "tests/common/when_shown.h"
#include "desk/scraping/product_rows.h"

using namespace desk;
namespace fs = std::filesystem;

using test_support::whenShown;

// The callback given to whenShown must be set before choose_export_file, which does not return
// until the dialog is answered. The callback then acts as the user inside the open dialog.
TEST(ExportWindow, SaveDialogOffersTheFourTypesAndReturnsTheChosenOne)
{
    QWidget window;
    // The process id in the folder name keeps two test processes running at once from sharing or
    // deleting each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tarnwick_export_window_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    SaveDialogRequest request;
    request.initialFolder = dir.string();

    QStringList filters;
    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->objectName(), QString::fromUtf8("通用对话框1"));
        filters = dialog->nameFilters();
        // The first filter, plain CSV, is the one selected when the dialog opens.
        EXPECT_EQ(dialog->selectedNameFilter(), filters.value(0));
        // The user picks the workbook type and types a name without an extension.
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        // Index 2 is the workbook of one table; index 3 would be the workbook of all platforms.
        // setCurrentIndex alone emits neither activated nor textActivated, which Qt sends only for
        // a user's choice, so both are emitted here for the dialog to switch its filter.
        types->setCurrentIndex(2);
        emit types->activated(2);  // what a click on the list sends
        emit types->textActivated(types->itemText(2));
        // No extension is typed, so the .xlsx in the expected path shows that the chosen type's
        // extension is appended.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("book");
        // The accept is queued so that it runs from the event loop after this callback has
        // returned, not inside it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    const auto choice = choose_export_file(&window, request);
    EXPECT_EQ(filters,
              (QStringList{QString::fromUtf8("表格文件(*.csv)"), QString::fromUtf8("表格文件，UTF-8 编码(*.csv)"),
                           QString::fromUtf8("Excel 工作簿 (*.xlsx)"),
                           QString::fromUtf8("Excel 工作簿，全部平台 (*.xlsx)")}));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->path, (dir / "book.xlsx").string());
    // The chosen filter decides both values: index 2 gives Xlsx with allPlatforms false.
    EXPECT_EQ(choice->format, ExportFormat::Xlsx);
    EXPECT_FALSE(choice->allPlatforms);

    // Cancelled: nothing chosen.
    whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    // A rejected dialog yields an empty optional, not a choice with an empty path.
    EXPECT_FALSE(choose_export_file(&window, request).has_value());
    fs::remove_all(dir);
}

TEST(ExportWindow, ProgressShowsAfterHalfASecondAndItsCancelSetsTheFlag)
{
    QWidget window;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The dialog is looked up by its object name on the window, not through the returned view. The
    // cancel flag is shared between the test and the dialog.
    ExportProgressView view = open_export_progress(&window, cancel);
    auto dialog = [&] { return window.findChild<QProgressDialog*>(QString::fromUtf8("进度框_导出数据")); };
    // The dialog need not exist as soon as open_export_progress returns, so the test waits for it
    // before using it.
    ASSERT_TRUE(test_support::serveUntil([&] { return dialog() != nullptr; }, 5000));
    view.update(10, 100);
    // At 100 ms the dialog is still well inside its half-second delay, so it must be hidden.
    QTest::qWait(100);
    EXPECT_FALSE(dialog()->isVisible());  // a short export shows nothing
    ASSERT_TRUE(test_support::serveUntil([&] { return dialog()->isVisible(); }, 5000));
    // Updates reach the dialog through the event loop, hence the wait for its value to read 50.
    // The maximum follows the second argument.
    view.update(50, 100);
    ASSERT_TRUE(test_support::serveUntil([&] { return dialog()->value() == 50; }, 5000));
    EXPECT_EQ(dialog()->maximum(), 100);
    // The dialog's only push button is cancel. The flag reads true right after the click, with no
    // turn of the event loop in between.
    dialog()->findChild<QPushButton*>()->click();
    EXPECT_TRUE(cancel->load());
    // close gets rid of the dialog, and the wait lets its deletion happen before findChild is
    // checked.
    view.close();
    EXPECT_TRUE(test_support::serveUntil([&] { return dialog() == nullptr; }, 5000));

    // Closed before it was ever shown: it never appears.
    auto quick = open_export_progress(&window, std::make_shared<std::atomic<bool>>(false));
    quick.close();
    // 700 ms is past the 500 ms delay, so a dialog still missing here shows that close stopped the
    // pending show.
    QTest::qWait(700);
    EXPECT_EQ(dialog(), nullptr);
}

TEST(ExportWindow, ResultBoxCarriesTheRowsWritten)
{
    QWidget window;
    // resultBox does not return until the box is answered, so all three texts are filled by the
    // next line.
    ExportUi ui = window_export_ui(&window);
    QString text, detail, caption;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        detail = box->informativeText();
        box->accept();
    });
    // Both texts go in GBK-encoded and appear in the box as the same Unicode text.
    ui.resultBox(support::toGbk("导出数据成功！"), support::toGbk("共写入 3 行数据"));
    EXPECT_EQ(caption, QString::fromUtf8("友情提醒"));
    EXPECT_EQ(text, QString::fromUtf8("导出数据成功！"));
    EXPECT_EQ(detail, QString::fromUtf8("共写入 3 行数据"));
}

// The export buttons' whole road through the real dialogs: Pinduoduo from its
// worker, Taobao on the window's thread.
TEST(ExportWindow, ButtonsExportThroughTheDialogs)
{
    config::resetHosts();
    QWidget window;
    const fs::path dir = fs::temp_directory_path() / ("tarnwick_export_buttons_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    DeskState desk;
    desk.runDir = dir.string();
    install_product_tables(desk);
    // Rows for Pdd and Taobao only. The all-platforms case below sums them as 3000 + 0 + 1 + 0 =
    // 3001, with 0 rows for JD and 1688.
    for (int i = 0; i < 3000; ++i)
        add_product_row(desk.of(desk::Platform::Pdd), {"p", std::to_string(i), "1", "已拼356件", "4"});
    add_product_row(desk.of(desk::Platform::Taobao), {"t", "1", "1", "月销 1000", "4"});
    // The wrapped callbacks let an export that runs off the GUI thread still show its dialogs on
    // the window.
    const ExportUi ui = export_ui_on_gui_thread(window_export_ui(&window));

    struct Case {
        Platform platform;
        int type;
        const char* typed;
        const char* written;
        const char* detail;
    };
    // Type 1 is the UTF-8 CSV filter, so pdd.csv begins with a BOM. Type 3 is the all-platforms
    // workbook, whose detail lists each platform's count.
    const Case cases[] = {
        {Platform::Pdd, 1, "pdd", "pdd.csv", "共写入 3000 行数据"},
        {Platform::Taobao, 3, "all", "all.xlsx",
         "共写入 3001 行数据（拼多多 3000 行，京东 0 行，淘宝 1 行，1688 0 行）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QString detail;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            types->setCurrentIndex(c.type);
            emit types->activated(c.type);
            emit types->textActivated(types->itemText(c.type));
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            // This box handler is armed only once this case's file dialog is showing, so it
            // catches this case's result box.
            whenShown<QMessageBox>([&](QMessageBox* box) {
                detail = box->informativeText();
                box->accept();
            });
        });
        const char* button = run_control_names(c.platform).exportButton;
        export_button_clicked(desk, c.platform, ui);
        // The export is over only when its result box has been answered and its button is enabled
        // again. Both must hold before the next case clicks.
        ASSERT_TRUE(test_support::serveUntil(
            [&] { return !detail.isEmpty() && desk.of(c.platform).page.isEnabled(button); }, 60000));
        // The detail is followed by a second line: 文件： and the full path written.
        EXPECT_EQ(detail, QString::fromUtf8(c.detail) + QString::fromUtf8("\n文件：") +
                              QString::fromStdString((dir / c.written).string()));
    }
    const std::string csv = test_support::readFile(dir / "pdd.csv");
    // The file starts with the UTF-8 byte order mark, then the header row ended by CRLF, then the
    // first row's title p.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF商品标题,商品ID,价格,销量,店铺ID,销量(数值)\r\np,", 0), 0u);
    // An xlsx file is a zip archive, which begins with PK.
    EXPECT_EQ(test_support::readFile(dir / "all.xlsx").rfind("PK", 0), 0u);
    fs::remove_all(dir);
}

int main(int argc, char** argv)
{
    // Every test builds widgets, so the QApplication must exist before RUN_ALL_TESTS.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
