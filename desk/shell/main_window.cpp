/*
 * Builds the desk's fixed-size main window: a platform selection page followed by one page per
 * registered platform, each laid out from that platform's page layout. Every named widget is bound
 * to its platform's PageState by object name. User edits flow into the state, and state changes
 * flow back through an observer into applyFromState, which is queued onto the GUI thread when the
 * change comes from another thread. Buttons either emit signals or call registry handlers, each
 * wrapped by once_at_a_time. The constructor builds every widget before it reads or observes any
 * state, and the destructor removes those observers.
 */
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

#include <algorithm>
#include <memory>

#include "desk/browser/login_state.h"
#include "desk/shell/overlay_tab_widget.h"
#include "desk/core/page_defaults.h"
#include "desk/platforms/registry.h"
#include "support/text.h"

namespace desk {

namespace {

// The page state keeps its text in GBK, so text is converted through UTF-8 on its way into and out
// of widgets.
QString fromGbk(const std::string& gbk) { return QString::fromUtf8(support::toUtf8(gbk)); }
std::string toGbk(const QString& s) { return support::toGbk(s.toStdString()); }
std::string nameOf(const QWidget* w) { return w->objectName().toStdString(); }

// A handler that calls the browser may wait for it, and the module serves
// the window's events meanwhile (or a question box does): a click arriving
// then would run the handler again inside itself. It is dropped instead.
std::function<void()> once_at_a_time(std::function<void()> handler)
{
    // The busy flag belongs to one wrapped handler and is shared by every copy of it, so two
    // different buttons never block each other.
    return [handler = std::move(handler), busy = std::make_shared<bool>(false)] {
        if (*busy)
            return;
        *busy = true;
        // The guard clears the flag even if the handler throws. It holds its own reference, so the
        // flag outlives the lambda if the handler destroys the connection or the window.
        struct Done {
            std::shared_ptr<bool> busy;  // kept: the handler may end the window
            ~Done() { *busy = false; }
        } done{busy};
        handler();
    };
}

// A null name leaves the label's object name empty, so name-based lookup cannot find it.
QLabel* addLabel(QWidget* parent, const char* name, QRect place, const QString& text)
{
    auto* label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(place);
    return label;
}

}  // namespace

// The geometry below is the design's absolute coordinates, which is why the window's size is
// fixed.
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
    // The per-platform vectors are indexed by the Platform's integer value. The pages are created
    // in registry order but looked up by that value, so the two must agree.
    const std::size_t platformCount = platform_infos().size();
    containers_.assign(platformCount, nullptr);
    lists_.assign(platformCount, nullptr);
    logs_.assign(platformCount, nullptr);
    logShown_.assign(platformCount, 0);
    observers_.assign(platformCount, 0);

    auto* selection = new QWidget;
    pages_->addTab(selection, QStringLiteral("选择平台"));
    // One page per platform, in the registry's order, after the selection page.
    std::vector<QWidget*> page;
    // Platform p ends up on tab 1 + p, which is what showPage relies on.
    for (const auto& info : platform_infos()) {
        page.push_back(new QWidget);
        pages_->addTab(page.back(), QString::fromUtf8(info.pageTitle));
    }

    buildSelectionPage(selection);
    for (const auto& info : platform_infos())
        buildPlatformPage(page[static_cast<std::size_t>(info.platform)], info.platform);
    pages_->setCurrentIndex(0);

    // Page states carry the design's defaults unless something set them first.
    for (auto& ps : desk_.platforms) {
        const Platform p = ps.platform;
        // An empty home button text is taken to mean that nothing has initialised this page state
        // yet.
        if (ps.page.text(platform_info(p).controls.homeButton).empty())
            init_page_defaults(ps.page);
        // The observer only reports later changes, so every bound control is pushed into its
        // widget once here.
        for (auto& [name, list] : bound_)
            for (auto& b : list)
                if (b.platform == p)
                    applyFromState(p, name);
        // Shows any log text already written before the window existed, and records how much of it
        // has been shown.
        applyFromState(p, ps.page.logBoxName());
        // The id is kept so the destructor can detach. The observer may be called from any thread;
        // stateChanged handles that.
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
    // closing is emitted only when the close is accepted, not when something vetoes it.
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
    // The platforms' radio buttons in the design's order, then the one still to come.
    std::vector<Platform> order;
    for (const auto& info : platform_infos())
        order.push_back(info.platform);
    // stable_sort keeps registry order for radios that share a position. Creation order also sets
    // the default focus order.
    std::stable_sort(order.begin(), order.end(), [](Platform a, Platform b) {
        return page_layout(a).radio.position < page_layout(b).radio.position;
    });
    radios_.assign(order.size(), nullptr);
    for (Platform p : order) {
        const SelectionRadio& r = page_layout(p).radio;
        // radios_ is indexed by the platform value; the sorted order only decides the order of
        // creation.
        radios_[static_cast<std::size_t>(p)] =
            radio(r.name, {r.place.x, r.place.y, r.place.width, r.place.height}, r.text);
    }
    // This radio is not stored in radios_, so enter_selected_platform never considers it.
    auto* douyin = radio("单选框_抖音_关键词", {718, 16, 135, 24}, "抖音采集（开发中）");
    douyin->setEnabled(false);
    // The radios share one parent and are auto-exclusive, so if several layouts are marked
    // checked, the last one in order stays checked.
    for (Platform p : order)
        if (page_layout(p).radio.checked)
            radios_[static_cast<std::size_t>(p)]->setChecked(true);

    auto* enter = new QPushButton(QStringLiteral("进入采集"), outer);
    enter->setObjectName(QStringLiteral("按钮_进入采集"));
    enter->setGeometry(6, 82, 930, 40);
    connect(enter, &QPushButton::clicked, this, once_at_a_time([this] { enter_selected_platform(); }));

    const QRect pictures[] = {{7, 136, 416, 448}, {432, 349, 503, 235}, {688, 130, 247, 208}, {431, 264, 247, 74}};
    // The pictures and texts start hidden and carry object names so that other code can find them
    // by name.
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
    // Only one container is kept per platform; a second Container in a layout replaces the first.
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
    // As with containers, the last list in a layout is the platform's product list.
    lists_[static_cast<int>(p)] = view;
}

QWidget* MainWindow::addEdit(QWidget* parent, Platform p, const char* name, QRect place, const char* label)
{
    if (label) {
        // The caption spans from x=4 to the edit's left edge, right-aligned. For example, an edit
        // at x=120 gets a caption 116 wide.
        auto* l = addLabel(parent, nullptr, {4, place.y(), place.x() - 4, place.height()}, QString::fromUtf8(label));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(place);
    // textEdited fires only on user input, not on setText, so applyFromState writing the text does
    // not echo it back into the state.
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
    // The log is read-only. Text only arrives through applyFromState from the page state's log.
    logs_[static_cast<int>(p)] = log;
}

QTabWidget* MainWindow::buildModeTabs(QWidget* page, Platform p, const char* name, QRect place)
{
    auto* tabs = new OverlayTabWidget(page);
    tabs->setObjectName(QString::fromUtf8(name));
    tabs->setGeometry(place);
    tabs->addTab(new QWidget, QStringLiteral("关键词商品采集"));
    tabs->addTab(new QWidget, QStringLiteral("整店商品采集"));
    // currentChanged also fires when applyFromState sets the index, which writes the same value
    // back into the state.
    connect(tabs, &QTabWidget::currentChanged, this,
            [this, p, tabs](int index) { desk_.of(p).page.setCurrentIndex(nameOf(tabs), index); });
    bind(p, tabs);
    return tabs;
}

void MainWindow::buildPlatformPage(QWidget* page, Platform p)
{
    using K = PageWidget::Kind;
    QTabWidget* tabs = nullptr;
    for (const PageWidget& w : page_layout(p).widgets) {
        const QRect place(w.place.x, w.place.y, w.place.width, w.place.height);
        // A widget with a tab index goes onto that page of the most recent ModeTabs. Before any
        // ModeTabs it falls back to the page itself, so layout order matters.
        QWidget* parent = w.tab >= 0 && tabs ? tabs->widget(w.tab) : page;
        switch (w.kind) {
        case K::Container: addContainer(parent, p, w.name, place); break;
        case K::List: addList(parent, p, w.name, place); break;
        case K::ModeTabs: tabs = buildModeTabs(parent, p, w.name, place); break;
        case K::Edit: addEdit(parent, p, w.name, place, w.label); break;
        case K::Choice: addChoice(parent, p, w.name, place, w.choices); break;
        case K::Button: addButton(parent, p, w.name, place); break;
        case K::Log: addLog(parent, p, w.name, place); break;
        }
    }
}

void MainWindow::addChoice(QWidget* parent, Platform p, const char* name, QRect place,
                           const std::vector<std::pair<const char*, int>>& choices)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(place);
    box->setEditable(false);
    for (const auto& [text, number] : choices)
        box->addItem(QString::fromUtf8(text), number);
    // The connection is made after the items are added, so filling the box does not write into the
    // state.
    connect(box, &QComboBox::currentIndexChanged, this, [this, p, box](int index) {
        PageState& state = desk_.of(p).page;
        // Both the item's text (as GBK) and its index are stored under the box's name.
        state.setText(nameOf(box), toGbk(box->itemText(index)));
        state.setCurrentIndex(nameOf(box), index);
    });
    bind(p, box);
}

// onClicked skips names that have no button, so a registry control missing from the layout is
// silently left unbound.
void MainWindow::bindButtons()
{
    for (const auto& info : platform_infos())
        onClicked(QString::fromUtf8(info.controls.homeButton), [this] { go_home(); });

    for (const auto& info : platform_infos())
        for (const LoginButton& b : info.loginButtons)
            onClicked(QString::fromUtf8(b.control), [this, clicked = b.clicked] { clicked(desk_); });

    // Run buttons are announced; their handlers live with the runs.
    for (const auto& info : platform_infos()) {
        const Platform p = info.platform;
        const PageControls& c = info.controls;
        // Run buttons only emit signals here; whatever is connected to them does the work.
        onClicked(QString::fromUtf8(c.startButton), [this, p] { emit startClicked(p); });
        onClicked(QString::fromUtf8(c.stopButton), [this, p] { emit stopClicked(p); });
        onClicked(QString::fromUtf8(c.exportButton), [this, p] { emit exportClicked(p); });
        onClicked(QString::fromUtf8(c.clearButton), [this, p] { emit clearClicked(p); });
    }
}

// ---- access

WindowHandle MainWindow::containerHandle(Platform p) const { return static_cast<QWidget*>(container(p)); }

BrowserContainer MainWindow::browserContainer(Platform p) const
{
    QFrame* box = container(p);
    // With NoFrame, the contents rectangle is the whole box, which is the size the browser is
    // given.
    const QRect client = box->contentsRect();
    return {static_cast<QWidget*>(box), client.width(), client.height()};
}

void MainWindow::setProductModel(Platform p, QAbstractItemModel* model) { productList(p)->setModel(model); }

QPushButton* MainWindow::button(const QString& designName) const { return findChild<QPushButton*>(designName); }

void MainWindow::onClicked(const QString& designName, std::function<void()> handler)
{
    // findChild searches recursively and returns the first button with that object name.
    if (auto* b = button(designName))
        connect(b, &QPushButton::clicked, this, once_at_a_time(std::move(handler)));
}

QString MainWindow::askSavePath(const QString& title, const QString& suggestedName, const QString& filter)
{
    return QFileDialog::getSaveFileName(this, title, suggestedName, filter);
}

// ---- navigation

void MainWindow::showPage(Platform visible)
{
    // The selection page comes first, then the platforms' pages in order.
    pages_->setCurrentIndex(1 + static_cast<int>(visible));
    // Every other platform's container is hidden, so only the shown platform's browser area is
    // visible.
    for (std::size_t i = 0; i < containers_.size(); ++i)
        containers_[i]->setVisible(i == static_cast<std::size_t>(visible));
}

// The radios are auto-exclusive, so at most one platform is entered. It is shown first, then
// looked up and announced.
void MainWindow::enter_selected_platform()
{
    // Each selected one acts (only one can be).
    std::vector<Platform> entered;
    for (const auto& info : platform_infos())
        if (radios_[static_cast<std::size_t>(info.platform)]->isChecked()) {
            showPage(info.platform);
            entered.push_back(info.platform);
        }
    // All containers' handles are passed along, not just the entered platform's.
    std::vector<WindowHandle> handles;
    for (const auto& info : platform_infos())
        handles.push_back(containerHandle(info.platform));
    for (Platform p : entered) {
        lookup_on_enter(desk_, p, handles);
        emit platformEntered(p);
    }
}

void MainWindow::go_home() { pages_->setCurrentIndex(0); }

// ---- binding to page states

void MainWindow::bind(Platform p, QWidget* widget) { bound_[nameOf(widget)].push_back({p, widget}); }

// Widgets may only be touched on the GUI thread. A change made elsewhere is re-posted there.
void MainWindow::stateChanged(Platform p, const std::string& control)
{
    if (QThread::currentThread() == thread()) {
        applyFromState(p, control);
        return;
    }
    // QPointer drops the queued update if the window is gone before it runs. control is copied
    // into the lambda.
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
        // logShown_ counts GBK bytes already appended, and only the new tail is converted. For
        // example, with 120 bytes shown and 150 now, bytes 120 to 149 are appended.
        if (all.size() > logShown_[i]) {
            QString tail = fromGbk(all.substr(logShown_[i]));
            // Carriage returns are dropped so CRLF lines show as single breaks.
            tail.remove(QLatin1Char('\r'));
            logShown_[i] = all.size();
            QPlainTextEdit* log = logs_[i];
            QTextCursor end(log->document());
            end.movePosition(QTextCursor::End);
            end.insertText(tail);
            // The view jumps to the bottom so the newest line stays visible.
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
        // Each bound widget's enabled state follows the page state for its control name.
        b.widget->setEnabled(state.isEnabled(control));
        if (auto* edit = qobject_cast<QLineEdit*>(b.widget)) {
            const QString text = fromGbk(state.text(control));
            // The text is only set when it differs, so an edit the user is typing in keeps its
            // cursor.
            if (edit->text() != text)
                edit->setText(text);
        } else if (auto* button = qobject_cast<QPushButton*>(b.widget)) {
            button->setText(fromGbk(state.text(control)));
        } else if (auto* tabs = qobject_cast<QTabWidget*>(b.widget)) {
            const int index = state.currentIndex(control);
            // An index outside the widget's range, such as -1, is ignored and the widget keeps its
            // current page.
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
