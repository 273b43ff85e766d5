#include "desk/shell/main_window.h"

#include <QAbstractItemModel>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>

#include <memory>

#include "desk/browser/login_state.h"
#include "desk/shell/overlay_tab_widget.h"
#include "desk/core/page_defaults.h"
#include "support/text.h"

namespace desk {

namespace {

QString fromGbk(const std::string& gbk) { return QString::fromUtf8(support::toUtf8(gbk)); }
std::string toGbk(const QString& s) { return support::toGbk(s.toStdString()); }
std::string nameOf(const QWidget* w) { return w->objectName().toStdString(); }

// A handler that calls the browser may wait for it, and the module serves
// the window's events meanwhile (or a question box does): a click arriving
// then would run the handler again inside itself. It is dropped instead.
std::function<void()> once_at_a_time(std::function<void()> handler)
{
    return [handler = std::move(handler), busy = std::make_shared<bool>(false)] {
        if (*busy)
            return;
        *busy = true;
        struct Done {
            std::shared_ptr<bool> busy;  // kept: the handler may end the window
            ~Done() { *busy = false; }
        } done{busy};
        handler();
    };
}

QLabel* addLabel(QWidget* parent, const char* name, QRect place, const QString& text)
{
    auto* label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(place);
    return label;
}

}  // namespace

MainWindow::MainWindow(DeskState& desk, QWidget* parent) : QWidget(parent), desk_(desk)
{
    setWindowTitle(QStringLiteral("Tarnwick"));
    setGeometry(50, 50, 974, 684);
    setFixedSize(974, 684);

    addLabel(this, "透明标签_公告", {16, 626, 672, 20}, QStringLiteral("软件 客服 公告"));
    addLabel(this, "透明标签_客服", {722, 627, 239, 20}, QStringLiteral("祝您爆单！"));

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("选择夹_页面"));
    pages_->setGeometry(0, 0, 965, 624);
    const char* titles[] = {"选择平台", "拼多多采集", "京东采集", "淘宝", "1688"};
    std::array<QWidget*, 5> page{};
    for (int i = 0; i < 5; ++i) {
        page[i] = new QWidget;
        pages_->addTab(page[i], QString::fromUtf8(titles[i]));
    }

    buildSelectionPage(page[0]);
    buildPddPage(page[1]);
    buildJdPage(page[2]);
    buildTaobaoPage(page[3]);
    build1688Page(page[4]);
    pages_->setCurrentIndex(0);

    // Page states carry the design's defaults unless something set them first.
    for (auto& ps : desk_.platforms) {
        const Platform p = ps.platform;
        if (ps.page.text(p == Platform::Pdd ? "按钮_返回首页" : p == Platform::Jd ? "按钮_返回首页1"
                                            : p == Platform::Taobao            ? "按钮_返回首页_淘宝"
                                                                               : "按钮_返回首页_1688")
                .empty())
            init_page_defaults(ps.page);
        for (auto& [name, list] : bound_)
            for (auto& b : list)
                if (b.platform == p)
                    applyFromState(p, name);
        applyFromState(p, ps.page.logBoxName());
        observers_[static_cast<int>(p)] =
            ps.page.addObserver([this, p](const std::string& control) { stateChanged(p, control); });
    }
    bindButtons();
}

MainWindow::~MainWindow()
{
    for (auto& ps : desk_.platforms)
        ps.page.removeObserver(observers_[static_cast<int>(ps.platform)]);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closing();
}

// ---- building

void MainWindow::buildSelectionPage(QWidget* page)
{
    auto* outer = new QGroupBox(page);
    outer->setObjectName(QStringLiteral("分组框12"));
    outer->setGeometry(4, 8, 956, 592);

    auto* radios = new QGroupBox(outer);
    radios->setObjectName(QStringLiteral("分组框2"));
    radios->setGeometry(7, 23, 929, 49);

    auto radio = [&](const char* name, QRect place, const char* text) {
        auto* r = new QRadioButton(QString::fromUtf8(text), radios);
        r->setObjectName(QString::fromUtf8(name));
        r->setGeometry(place);
        return r;
    };
    radioTaobao_ = radio("单选框_淘宝_关键词", {18, 17, 147, 24}, "采集淘宝(关键词/整店)");
    radioPdd_ = radio("单选框_拼多多_关键词", {189, 17, 168, 24}, "采集拼多多(关键词/整店)");
    radioJd_ = radio("单选框_京东_关键词", {380, 17, 153, 24}, "采集京东(关键词/整店)");
    radio1688_ = radio("单选框_1688_关键词", {557, 17, 146, 24}, "1688采集(关键词/整店)");
    auto* douyin = radio("单选框_抖音_关键词", {718, 16, 135, 24}, "抖音采集（开发中）");
    douyin->setEnabled(false);
    radioTaobao_->setChecked(true);

    auto* enter = new QPushButton(QStringLiteral("进入采集"), outer);
    enter->setObjectName(QStringLiteral("按钮_进入采集"));
    enter->setGeometry(6, 82, 930, 40);
    connect(enter, &QPushButton::clicked, this, once_at_a_time([this] { enter_selected_platform(); }));

    const QRect pictures[] = {{7, 136, 416, 448}, {432, 349, 503, 235}, {688, 130, 247, 208}, {431, 264, 247, 74}};
    for (int i = 0; i < 4; ++i) {
        auto* pic = addLabel(outer, nullptr, pictures[i], {});
        pic->setObjectName(QStringLiteral("图片框_AD%1").arg(i + 1));
        pic->setScaledContents(true);
        pic->hide();
    }
    for (int i = 0; i < 5; ++i) {
        auto* text = addLabel(outer, nullptr, {435, 136 + 24 * i, 240, 32}, {});
        text->setObjectName(QStringLiteral("透明标签_Text%1").arg(i + 1));
        text->setAttribute(Qt::WA_TranslucentBackground);
        text->hide();
    }
}

void MainWindow::addContainer(QWidget* parent, Platform p, const char* name, QRect place)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setFrameShape(QFrame::NoFrame);
    box->setGeometry(place);
    containers_[static_cast<int>(p)] = box;
}

void MainWindow::addList(QWidget* parent, Platform p, const char* name, QRect place)
{
    auto* view = new QTreeView(parent);
    view->setObjectName(QString::fromUtf8(name));
    view->setGeometry(place);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lists_[static_cast<int>(p)] = view;
}

QWidget* MainWindow::addEdit(QWidget* parent, Platform p, const char* name, QRect place, const char* label)
{
    if (label) {
        auto* l = addLabel(parent, nullptr, {4, place.y(), place.x() - 4, place.height()}, QString::fromUtf8(label));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(place);
    connect(edit, &QLineEdit::textEdited, this,
            [this, p, edit](const QString& text) { desk_.of(p).page.setText(nameOf(edit), toGbk(text)); });
    bind(p, edit);
    return edit;
}

QPushButton* MainWindow::addButton(QWidget* parent, Platform p, const char* name, QRect place)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setGeometry(place);
    bind(p, b);
    return b;
}

void MainWindow::addLog(QWidget* parent, Platform p, const char* name, QRect place)
{
    auto* log = new QPlainTextEdit(parent);
    log->setObjectName(QString::fromUtf8(name));
    log->setGeometry(place);
    log->setReadOnly(true);
    logs_[static_cast<int>(p)] = log;
}

QTabWidget* MainWindow::buildModeTabs(QWidget* page, Platform p, const char* name, QRect place)
{
    auto* tabs = new OverlayTabWidget(page);
    tabs->setObjectName(QString::fromUtf8(name));
    tabs->setGeometry(place);
    tabs->addTab(new QWidget, QStringLiteral("关键词商品采集"));
    tabs->addTab(new QWidget, QStringLiteral("整店商品采集"));
    connect(tabs, &QTabWidget::currentChanged, this,
            [this, p, tabs](int index) { desk_.of(p).page.setCurrentIndex(nameOf(tabs), index); });
    bind(p, tabs);
    return tabs;
}

void MainWindow::buildPddPage(QWidget* page)
{
    const Platform p = Platform::Pdd;
    addContainer(page, p, "外形框_浏览器容器_拼多多", {2, 4, 350, 596});
    addList(page, p, "超级列表框_商品信息", {360, 8, 600, 312});
    auto* tabs = buildModeTabs(page, p, "选择夹_拼多多采集选择", {360, 328, 600, 64});
    addEdit(tabs->widget(0), p, "编辑框_延时", {54, 28, 538, 30}, "延时：");
    addEdit(tabs->widget(1), p, "编辑框_店铺ID_拼多多", {60, 29, 532, 30}, "店铺ID：");
    addButton(page, p, "按钮_登录或退出", {360, 397, 90, 30});
    addButton(page, p, "按钮_本地登录", {461, 397, 90, 30});
    addButton(page, p, "按钮_开始监听", {562, 397, 90, 30});
    addButton(page, p, "按钮_停止监听", {663, 397, 90, 30});
    addButton(page, p, "按钮_导出数据", {764, 397, 90, 30});
    addButton(page, p, "按钮_清空数据", {868, 397, 90, 30});
    addLog(page, p, "编辑框_日志输出", {360, 432, 600, 120});
    addButton(page, p, "按钮_返回首页", {360, 556, 600, 40});
}

void MainWindow::buildJdPage(QWidget* page)
{
    const Platform p = Platform::Jd;
    addContainer(page, p, "外形框_浏览器容器_京东", {2, 4, 958, 324});
    addList(page, p, "超级列表框_商品信息_京东", {2, 336, 584, 264});
    auto* tabs = buildModeTabs(page, p, "选择夹_京东采集选择", {592, 331, 368, 69});
    addEdit(tabs->widget(0), p, "编辑框_延时_京东", {58, 29, 302, 30}, "延时：");
    addEdit(tabs->widget(1), p, "编辑框_店铺ID", {60, 29, 124, 30}, "店铺ID：");
    auto* sort = new QComboBox(tabs->widget(1));
    sort->setObjectName(QString::fromUtf8(kJdSortBox));
    sort->setGeometry(193, 32, 168, 20);
    sort->setEditable(false);
    for (const auto& choice : jd_sort_choices())
        sort->addItem(QString::fromUtf8(choice.text), choice.number);
    connect(sort, &QComboBox::currentIndexChanged, this, [this, sort](int index) {
        PageState& state = desk_.jd().page;
        state.setText(kJdSortBox, toGbk(sort->itemText(index)));
        state.setCurrentIndex(kJdSortBox, index);
    });
    bind(p, sort);
    addButton(page, p, "按钮_开始监听_京东", {593, 405, 80, 30});
    addButton(page, p, "按钮_停止监听_京东", {688, 405, 80, 30});
    addButton(page, p, "按钮_导出数据_京东", {783, 405, 80, 30});
    addButton(page, p, "按钮_清空数据_清空", {879, 405, 80, 30});
    addLog(page, p, "编辑框_日志输出_京东", {592, 440, 368, 112});
    addButton(page, p, "按钮_返回首页1", {592, 559, 368, 40});
}

void MainWindow::buildTaobaoPage(QWidget* page)
{
    const Platform p = Platform::Taobao;
    addContainer(page, p, "外形框_浏览器容器_淘宝", {0, 8, 958, 324});
    addList(page, p, "超级列表框_商品信息_淘宝", {1, 341, 584, 264});
    auto* tabs = buildModeTabs(page, p, "选择夹_淘宝采集选择", {591, 336, 368, 69});
    addEdit(tabs->widget(0), p, "编辑框_延时_淘宝", {58, 29, 303, 30}, "延时：");
    addEdit(tabs->widget(1), p, "编辑框_店铺ID_淘宝", {74, 29, 255, 30}, "商品链接：");
    addButton(page, p, "按钮_开始监听_淘宝", {591, 410, 80, 30});
    addButton(page, p, "按钮_停止监听_淘宝", {687, 410, 80, 30});
    addButton(page, p, "按钮_导出数据_淘宝", {783, 410, 80, 30});
    addButton(page, p, "按钮_清空数据_淘宝", {879, 410, 80, 30});
    addButton(page, p, "按钮_登录或退出_淘宝", {593, 445, 175, 30});
    addButton(page, p, "按钮_淘宝首页", {781, 445, 179, 30});
    addLog(page, p, "编辑框_日志输出_淘宝", {591, 480, 368, 80});
    addButton(page, p, "按钮_返回首页_淘宝", {589, 561, 371, 40});
}

void MainWindow::build1688Page(QWidget* page)
{
    const Platform p = Platform::A1688;
    addContainer(page, p, "外形框_浏览器容器_1688", {2, 4, 958, 324});
    addList(page, p, "超级列表框_商品信息_1688", {2, 336, 584, 264});
    auto* tabs = buildModeTabs(page, p, "选择夹_1688采集选择", {592, 331, 368, 69});
    addEdit(tabs->widget(0), p, "编辑框_延时_1688", {58, 29, 302, 30}, "延时：");
    addEdit(tabs->widget(1), p, "编辑框_店铺ID_1688", {60, 29, 300, 30}, "店铺ID：");
    addButton(page, p, "按钮_开始监听_1688", {593, 403, 80, 30});
    addButton(page, p, "按钮_停止监听_1688", {688, 403, 80, 30});
    addButton(page, p, "按钮_导出数据_1688", {780, 403, 80, 30});
    addButton(page, p, "按钮_清空数据_1688", {879, 403, 80, 30});
    addButton(page, p, "按钮_登录或退出_1688", {592, 437, 368, 30});
    addLog(page, p, "编辑框_日志输出_1688", {592, 474, 368, 80});
    addButton(page, p, "按钮_返回首页_1688", {592, 558, 368, 40});
}

void MainWindow::bindButtons()
{
    for (const char* home : {"按钮_返回首页", "按钮_返回首页1", "按钮_返回首页_淘宝", "按钮_返回首页_1688"})
        onClicked(QString::fromUtf8(home), [this] { go_home(); });

    onClicked(QString::fromUtf8(kPddLoginButton), [this] { pdd_login_or_logout(desk_); });
    onClicked(QString::fromUtf8(kPddRestoreButton), [this] { restore_pdd_login(desk_); });
    onClicked(QString::fromUtf8(kTaobaoLoginButton), [this] { taobao_login(desk_); });
    onClicked(QString::fromUtf8(kTaobaoHomeButton), [this] { taobao_home_page(desk_); });
    onClicked(QString::fromUtf8(k1688LoginButton), [this] { a1688_login_or_logout(desk_); });

    // Run buttons are announced; their handlers live with the runs.
    struct RunButtons {
        Platform p;
        const char *start, *stop, *exportData, *clear;
    };
    const RunButtons runs[] = {
        {Platform::Pdd, "按钮_开始监听", "按钮_停止监听", "按钮_导出数据", "按钮_清空数据"},
        {Platform::Jd, "按钮_开始监听_京东", "按钮_停止监听_京东", "按钮_导出数据_京东", "按钮_清空数据_清空"},
        {Platform::Taobao, "按钮_开始监听_淘宝", "按钮_停止监听_淘宝", "按钮_导出数据_淘宝", "按钮_清空数据_淘宝"},
        {Platform::A1688, "按钮_开始监听_1688", "按钮_停止监听_1688", "按钮_导出数据_1688", "按钮_清空数据_1688"},
    };
    for (const auto& r : runs) {
        const Platform p = r.p;
        onClicked(QString::fromUtf8(r.start), [this, p] { emit startClicked(p); });
        onClicked(QString::fromUtf8(r.stop), [this, p] { emit stopClicked(p); });
        onClicked(QString::fromUtf8(r.exportData), [this, p] { emit exportClicked(p); });
        onClicked(QString::fromUtf8(r.clear), [this, p] { emit clearClicked(p); });
    }
}

// ---- access

WindowHandle MainWindow::containerHandle(Platform p) const { return static_cast<QWidget*>(container(p)); }

BrowserContainer MainWindow::browserContainer(Platform p) const
{
    QFrame* box = container(p);
    const QRect client = box->contentsRect();
    return {static_cast<QWidget*>(box), client.width(), client.height()};
}

void MainWindow::setProductModel(Platform p, QAbstractItemModel* model) { productList(p)->setModel(model); }

QPushButton* MainWindow::button(const QString& designName) const { return findChild<QPushButton*>(designName); }

void MainWindow::onClicked(const QString& designName, std::function<void()> handler)
{
    if (auto* b = button(designName))
        connect(b, &QPushButton::clicked, this, once_at_a_time(std::move(handler)));
}

QString MainWindow::askSavePath(const QString& title, const QString& suggestedName, const QString& filter)
{
    return QFileDialog::getSaveFileName(this, title, suggestedName, filter);
}

// ---- navigation

void MainWindow::showPage(int index, Platform visible)
{
    pages_->setCurrentIndex(index);
    for (int i = 0; i < 4; ++i)
        containers_[i]->setVisible(i == static_cast<int>(visible));
}

void MainWindow::enter_selected_platform()
{
    // Tested in the design's order; each selected one acts (only one can be).
    std::vector<Platform> entered;
    if (radioPdd_->isChecked()) {
        showPage(1, Platform::Pdd);
        entered.push_back(Platform::Pdd);
    }
    if (radioJd_->isChecked()) {
        showPage(2, Platform::Jd);
        entered.push_back(Platform::Jd);
    }
    if (radio1688_->isChecked()) {
        showPage(4, Platform::A1688);
        entered.push_back(Platform::A1688);
    }
    if (radioTaobao_->isChecked()) {
        showPage(3, Platform::Taobao);
        entered.push_back(Platform::Taobao);
    }
    const WindowHandle handles[4] = {containerHandle(Platform::Pdd), containerHandle(Platform::Jd),
                                     containerHandle(Platform::Taobao), containerHandle(Platform::A1688)};
    for (Platform p : entered) {
        lookup_on_enter(desk_, p, handles);
        emit platformEntered(p);
    }
}

void MainWindow::go_home() { pages_->setCurrentIndex(0); }

// ---- binding to page states

void MainWindow::bind(Platform p, QWidget* widget) { bound_[nameOf(widget)].push_back({p, widget}); }

void MainWindow::stateChanged(Platform p, const std::string& control)
{
    if (QThread::currentThread() == thread()) {
        applyFromState(p, control);
        return;
    }
    QPointer<MainWindow> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, p, control] {
            if (self)
                self->applyFromState(p, control);
        },
        Qt::QueuedConnection);
}

void MainWindow::applyFromState(Platform p, const std::string& control)
{
    PageState& state = desk_.of(p).page;
    const int i = static_cast<int>(p);
    if (control == state.logBoxName()) {
        const std::string all = state.logText();
        if (all.size() > logShown_[i]) {
            QString tail = fromGbk(all.substr(logShown_[i]));
            tail.remove(QLatin1Char('\r'));
            logShown_[i] = all.size();
            QPlainTextEdit* log = logs_[i];
            QTextCursor end(log->document());
            end.movePosition(QTextCursor::End);
            end.insertText(tail);
            log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
        }
        return;
    }
    auto it = bound_.find(control);
    if (it == bound_.end())
        return;
    for (const Bound& b : it->second) {
        if (b.platform != p)
            continue;
        b.widget->setEnabled(state.isEnabled(control));
        if (auto* edit = qobject_cast<QLineEdit*>(b.widget)) {
            const QString text = fromGbk(state.text(control));
            if (edit->text() != text)
                edit->setText(text);
        } else if (auto* button = qobject_cast<QPushButton*>(b.widget)) {
            button->setText(fromGbk(state.text(control)));
        } else if (auto* tabs = qobject_cast<QTabWidget*>(b.widget)) {
            const int index = state.currentIndex(control);
            if (tabs->currentIndex() != index && index >= 0 && index < tabs->count())
                tabs->setCurrentIndex(index);
        } else if (auto* box = qobject_cast<QComboBox*>(b.widget)) {
            const int index = state.currentIndex(control);
            if (box->currentIndex() != index && index >= 0 && index < box->count())
                box->setCurrentIndex(index);
        }
    }
}

}  // namespace desk
