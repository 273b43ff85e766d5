// The window desk with its store against the sandbox: a 1688 shop run
// started and stopped through the window, then the desk made again on the
// same data directory shows the same list; starting the same shop offers to
// continue the unfinished run; a second desk on the folder says once that
// the store is in use.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/core/activity_log.h"
#include "desk/core/page_defaults.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/run_resume.h"
#include "desk/shell/desk_wiring.h"
#include "desk/shell/history_window.h"
#include "desk/shell/main_window.h"
#include "desk/shell/startup_sequence.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "sandbox.h"
#include "support/text.h"
#include "tests/common/sandbox_main.h"

using namespace desk;

namespace {

sandbox::Sandbox* box = nullptr;

QString q(const char* s) { return QString::fromUtf8(s); }

// A desk as Quillan makes it, on a data directory; the browser module only
// when a run is to be made.
struct WindowDesk {
    explicit WindowDesk(const QString& dataDir)
    {
        desk.runDir = dataDir.toStdString();
        desk.dataDir = dataDir.toStdString();
        init_page_defaults(desk);
        install_product_tables(desk);
        handler = std::make_unique<DeskNotificationHandler>(desk);
        window = std::make_unique<MainWindow>(desk);
        wiring = std::make_unique<DeskWiring>(*window, desk, *handler);
    }
    std::vector<QString> rows(Platform p)
    {
        QAbstractItemModel* model = window->productList(p)->model();
        std::vector<QString> out;
        for (int r = 0; r < model->rowCount(); ++r)
            out.push_back(model->data(model->index(r, 0)).toString() + " " +
                          model->data(model->index(r, 2)).toString());
        return out;
    }

    DeskState desk;
    std::unique_ptr<DeskNotificationHandler> handler;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DeskWiring> wiring;
};

QMessageBox* openBox(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == q(name) && box->isVisible())
            return box;
    return nullptr;
}

}  // namespace

TEST(DeskStoreE2e, ListComesBackAndTheShopRunCanBeContinued)
{
    QTemporaryDir dataDir;
    std::vector<QString> shown;
    {
        WindowDesk d(dataDir.path());
        ASSERT_TRUE(d.desk.store->active()) << d.desk.store->problemText();
        qt::QtBrowserModule module;
        ASSERT_TRUE(run_window_creation_steps(*d.window, module, *d.handler, d.wiring->startup_hooks()));
        d.window->show();
        d.window->findChild<QRadioButton*>(q("单选框_1688_关键词"))->setChecked(true);
        QTest::mouseClick(d.window->findChild<QPushButton*>(q("按钮_进入采集")), Qt::LeftButton);
        BrowserRef b = d.desk.of(desk::Platform::A1688).browser();
        ASSERT_TRUE(b);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return currentUrl(b) == endpoints::a1688_search_home() &&
                       evaluateScript(b, "document.readyState") == "complete";
            },
            30000));
        PageState& page = d.desk.of(desk::Platform::A1688).page;
        page.setText("编辑框_延时_1688", "1000");
        page.setCurrentIndex("选择夹_1688采集选择", 1);
        auto* start = d.window->findChild<QPushButton*>(q("按钮_开始监听_1688"));
        auto* stop = d.window->findChild<QPushButton*>(q("按钮_停止监听_1688"));
        QTest::mouseClick(start, Qt::LeftButton);
        // The default shop has 20 + 20 + 2 offers: stop once the first page is in.
        QAbstractItemModel* model = d.window->productList(Platform::A1688)->model();
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount() >= 20; }, 90000));
        QTest::mouseClick(stop, Qt::LeftButton);
        d.desk.store->flush();
        QTest::qWait(200);  // the model's queued rows
        shown = d.rows(Platform::A1688);
        ASSERT_GE(shown.size(), 20u);
        d.window->close();
    }

    WindowDesk again(dataDir.path());
    ASSERT_TRUE(again.desk.store->active());
    EXPECT_EQ(again.rows(Platform::A1688), shown);  // same rows, same numbers

    // The same shop again: the window asks whether to continue.
    PageState& page = again.desk.of(desk::Platform::A1688).page;
    page.setCurrentIndex("选择夹_1688采集选择", 1);
    ASSERT_TRUE(resumable_run(again.desk, Platform::A1688));
    bool asked = false;
    QString question;
    QTimer::singleShot(200, [&] {
        if (QMessageBox* box = openBox("消息框_继续采集")) {
            asked = true;
            question = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == q("重新采集"))
                    button->click();
        }
    });
    // No browser: the run finds nothing to drive and ends by itself.
    QTest::mouseClick(again.window->findChild<QPushButton*>(q("按钮_开始监听_1688")), Qt::LeftButton);
    EXPECT_TRUE(asked);
    // A 1688 shop run does not go page by page: no page is named.
    EXPECT_EQ(question, q("这个店铺的上次采集（") + run_end_text(RunEnd::Stopped) + q("）没有完成。"));
    QTest::mouseClick(again.window->findChild<QPushButton*>(q("按钮_停止监听_1688")), Qt::LeftButton);

    // A second desk on the folder runs in memory and says so once.
    WindowDesk second(dataDir.path());
    EXPECT_FALSE(second.desk.store->active());
    EXPECT_TRUE(QTest::qWaitFor([] { return openBox("消息框_数据库") != nullptr; }, 5000));
    QMessageBox* box = openBox("消息框_数据库");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(q("另一个采集程序")));
    box->close();
    flush_log();
    EXPECT_NE(support::toUtf8(second.desk.of(desk::Platform::Jd).page.logText()).find("另一个采集程序"),
              std::string::npos);
}

int main(int argc, char** argv) { return test_support::runDeskTestsWithSandbox(argc, argv, box); }
