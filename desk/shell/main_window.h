#pragma once
// The desk's one window: the platform-selection page and one page per
// platform (laid out as the platform's folder says), every control under
// its design name (objectName). Widgets mirror
// the page states of the DeskState; changes made on any thread reach the
// widgets through queued calls on this window's thread.
#include <QWidget>

#include <array>
#include <utility>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desk/browser/module_startup.h"
#include "desk/core/desk_state.h"

class QAbstractItemModel;
class QCloseEvent;
class QAbstractItemView;
class QFrame;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace desk {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(DeskState& desk, QWidget* parent = nullptr);
    ~MainWindow() override;

    DeskState& desk() { return desk_; }

    // The browser container of a platform, as a window handle for the module.
    QFrame* container(Platform p) const { return containers_[static_cast<int>(p)]; }
    WindowHandle containerHandle(Platform p) const;
    BrowserContainer browserContainer(Platform p) const;

    // The product list of a platform; the window keeps no model of its own.
    QAbstractItemView* productList(Platform p) const { return lists_[static_cast<int>(p)]; }
    void setProductModel(Platform p, QAbstractItemModel* model);

    QPushButton* button(const QString& designName) const;
    QTabWidget* pages() const { return pages_; }

    // Runs on a click of the named button, on this window's thread. A click
    // that comes while the handler is still running (waiting for the
    // browser, serving events) is dropped.
    void onClicked(const QString& designName, std::function<void()> handler);

    // The save dialog of the CSV export ("通用对话框1"): a chosen path or empty.
    QString askSavePath(const QString& title, const QString& suggestedName, const QString& filter);

    // Navigation: "进入采集" and the platforms' "返回首页" buttons.
    void enter_selected_platform();
    void go_home();

signals:
    void platformEntered(desk::Platform platform);
    void startClicked(desk::Platform platform);
    void stopClicked(desk::Platform platform);
    void exportClicked(desk::Platform platform);
    void clearClicked(desk::Platform platform);
    // The user closes the window: the program is to end.
    void closing();
    // A run of the platform started, from its page or a watch: what needs
    // looking after only while runs go starts its timers here.
    void runStarted(desk::Platform platform);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Bound {
        Platform platform;
        QWidget* widget;
    };

    void buildSelectionPage(QWidget* page);
    void buildPlatformPage(QWidget* page, Platform p);  // from the platform's page layout
    QTabWidget* buildModeTabs(QWidget* page, Platform p, const char* name, QRect place);
    QWidget* addEdit(QWidget* parent, Platform p, const char* name, QRect place, const char* label);
    QPushButton* addButton(QWidget* parent, Platform p, const char* name, QRect place);
    void addLog(QWidget* parent, Platform p, const char* name, QRect place);
    void addContainer(QWidget* parent, Platform p, const char* name, QRect place);
    void addList(QWidget* parent, Platform p, const char* name, QRect place);
    void addChoice(QWidget* parent, Platform p, const char* name, QRect place,
                   const std::vector<std::pair<const char*, int>>& choices);
    void bindButtons();

    void bind(Platform p, QWidget* widget);
    void stateChanged(Platform p, const std::string& control);    // any thread
    void applyFromState(Platform p, const std::string& control);  // this window's thread
    void showPage(Platform visible);

    DeskState& desk_;
    QTabWidget* pages_ = nullptr;
    // By platform (index Platform(i)), one entry per registered platform.
    std::vector<QFrame*> containers_;
    std::vector<QAbstractItemView*> lists_;
    std::vector<QPlainTextEdit*> logs_;
    std::vector<std::size_t> logShown_;
    std::map<std::string, std::vector<Bound>> bound_;
    std::vector<int> observers_;
    std::vector<QRadioButton*> radios_;  // on the selection page
};

}  // namespace desk
