/*
 * Holds the dialog that edits one watch and the window that lists every watch in the store.
 * WatchEditor fills its form from an optional existing WatchRecord, checks every field when OK is
 * pressed, and keeps the finished record in watch_ for the caller to read once the dialog is
 * accepted. WatchWindow reads all watches from the store into an eight-column table and puts the
 * watch id on every cell; its buttons add, edit, pause, remove or hand a watch to the scheduler.
 * Each action ends by rereading the list, and the scheduler's watchesChanged signal rereads it as
 * well.
 */
#include "desk/shell/watch_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <utility>

#include "desk/core/accounts.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/shell/history_window.h"
#include "desk/shell/watch_scheduler.h"
#include "desk/watch/alert.h"
#include "desk/watch/alert_rules.h"
#include "desk/watch/schedule.h"
#include "desk/watch/watch_runs.h"

namespace desk {

namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// "12-14 09:30" in Beijing time.
QString clockText(std::int64_t seconds)
{
    // Adding eight hours before gmtime_r gives UTC+8 whatever the machine's own zone is; for
    // example, 0 seconds becomes 1970-01-01 08:00.
    const std::time_t t = static_cast<std::time_t>(seconds + 8 * 3600);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    // The format always carries the year, so a 32-byte buffer holds the 16 characters of
    // "YYYY-MM-DD HH:MM" plus the terminator.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return QString::fromLatin1(buffer);
}

// An account item's name (Qt::UserRole) and, for a watch's account the book
// no longer has in use, why it cannot be kept.
constexpr int kAccountGoneRole = Qt::UserRole + 1;

// Wall-clock milliseconds since the epoch: addWatch stamps createdAt with this value, and reload
// divides it by 1000 to compare with the seconds that watchNextDue returns.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

WatchEditor::WatchEditor(const std::optional<WatchRecord>& watch, std::string accountsDir, QWidget* parent)
    : QDialog(parent), accountsDir_(std::move(accountsDir))
{
    setObjectName(QStringLiteral("监控编辑"));
    setWindowTitle(watch ? QStringLiteral("编辑监控 #%1").arg(watch->id) : QStringLiteral("添加监控"));
    // The whole stored record is kept, so fields the form never shows (id, createdAt, paused, last
    // run, and channels when the box is left empty) pass through accept unchanged.
    if (watch)
        watch_ = *watch;
    auto* form = new QFormLayout;
    platform_ = new QComboBox(this);
    platform_->setObjectName(QStringLiteral("监控_平台"));
    // Each item carries its Platform as an int; fillAccounts, accept and the findData call below
    // read it back.
    for (const auto& info : platform_infos())
        platform_->addItem(utf8(info.label), static_cast<int>(info.platform));
    account_ = new QComboBox(this);
    account_->setObjectName(QStringLiteral("监控_账号"));
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("监控_类型"));
    // Index 0 is a shop and index 1 a keyword; both the loading code below and accept depend on
    // this order.
    kind_->addItems({QStringLiteral("店铺"), QStringLiteral("关键词")});
    target_ = new QLineEdit(this);
    target_->setObjectName(QStringLiteral("监控_目标"));
    pages_ = new QSpinBox(this);
    pages_->setObjectName(QStringLiteral("监控_页数"));
    pages_->setRange(0, 100000);
    pages_->setSpecialValueText(QStringLiteral("不限"));
    delay_ = new QSpinBox(this);
    delay_->setObjectName(QStringLiteral("监控_延时"));
    // 0 shows the page-default text, and the scheduler then uses default_run_delay for the
    // platform in place of a zero delay.
    delay_->setRange(0, 3600000);
    delay_->setSpecialValueText(QStringLiteral("页面默认"));
    scheduleKind_ = new QComboBox(this);
    scheduleKind_->setObjectName(QStringLiteral("监控_计划类型"));
    // Index 0 is parsed with parseEvery and index 1 with parseDaily in accept; an existing
    // schedule picks its index from Schedule::Kind.
    scheduleKind_->addItems({QStringLiteral("每隔"), QStringLiteral("每天")});
    schedule_ = new QLineEdit(this);
    schedule_->setObjectName(QStringLiteral("监控_计划"));
    schedule_->setPlaceholderText(QStringLiteral("6h、30m 或 09:30"));
    quiet_ = new QLineEdit(this);
    quiet_->setObjectName(QStringLiteral("监控_免打扰"));
    quiet_->setPlaceholderText(QStringLiteral("23:00-07:00（可空）"));
    rules_ = new QLineEdit(this);
    rules_->setObjectName(QStringLiteral("监控_规则"));
    rules_->setPlaceholderText(QStringLiteral("price-drop=10% gone new sales-change=100"));
    // Minutes within which the same alert of this watch is not sent again.
    repeat_ = new QSpinBox(this);
    repeat_->setObjectName(QStringLiteral("监控_重复间隔"));
    // Up to one week in minutes (7 × 24 × 60 = 10080); 0 shows as "send every time".
    repeat_->setRange(0, 7 * 24 * 60);
    repeat_->setSuffix(QStringLiteral(" 分钟"));
    repeat_->setSpecialValueText(QStringLiteral("每次都发送"));
    // For a new watch, watch_ is default-constructed, so this shows WatchRecord's default
    // repeatMinutes.
    repeat_->setValue(static_cast<int>(watch_.repeatMinutes));
    channels_ = new QPlainTextEdit(this);
    channels_->setObjectName(QStringLiteral("监控_通知"));
    // The box always starts empty. For an existing watch, leaving it empty keeps the stored
    // channels (see accept), which is why those channels are listed read-only just below.
    channels_->setPlaceholderText(watch ? QStringLiteral("留空保留现有渠道；每行一个，如 webhook:https://…")
                                        : QStringLiteral("每行一个：desktop、webhook:URL、dingtalk:URL#SECRET、"
                                                         "feishu:URL、wecom:URL"));
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("监控_错误"));
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    error_->setWordWrap(true);

    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->addWidget(scheduleKind_);
    scheduleRow->addWidget(schedule_, 1);
    form->addRow(QStringLiteral("平台"), platform_);
    form->addRow(QStringLiteral("账号"), account_);
    form->addRow(QStringLiteral("类型"), kind_);
    form->addRow(QStringLiteral("店铺ID/关键词"), target_);
    form->addRow(QStringLiteral("页数"), pages_);
    form->addRow(QStringLiteral("延时(毫秒)"), delay_);
    form->addRow(QStringLiteral("运行计划"), scheduleRow);
    form->addRow(QStringLiteral("免打扰时段"), quiet_);
    form->addRow(QStringLiteral("提醒规则"), rules_);
    form->addRow(QStringLiteral("相同提醒不重发"), repeat_);
    if (watch) {
        QStringList shown;
        for (const auto& channel : watch::watchChannels(*watch))
            shown << utf8(watch::describe(channel));
        auto* current = new QLabel(shown.isEmpty() ? QStringLiteral("无") : shown.join(QStringLiteral("，")), this);
        current->setObjectName(QStringLiteral("监控_现有通知"));
        form->addRow(QStringLiteral("现有通知渠道"), current);
    }
    form->addRow(QStringLiteral("通知渠道"), channels_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("监控_按钮"));
    connect(buttons, &QDialogButtonBox::accepted, this, &WatchEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &WatchEditor::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons);

    if (watch) {
        platform_->setCurrentIndex(platform_->findData(watch->platform));
        kind_->setCurrentIndex(watch->kind == RunKind::Shop ? 0 : 1);
        target_->setText(utf8(watch->target));
        pages_->setValue(static_cast<int>(watch->pages));
        delay_->setValue(static_cast<int>(watch->delayMs));
        // If the stored schedule cannot be read, the schedule and quiet fields stay empty, and
        // accept will not save until a valid schedule is typed.
        if (auto s = watch::fromStored(watch->schedule)) {
            // "every 6h" / "daily 09:30", then " quiet 23:00-07:00".
            const QString text = utf8(watch::describe(*s));
            // Word positions: for "every 6h quiet 23:00-07:00", word 1 is "6h" and word 3 is
            // "23:00-07:00"; QStringList::value returns an empty string past the end.
            const QStringList words = text.split(' ');
            scheduleKind_->setCurrentIndex(s->kind == watch::Schedule::Kind::Every ? 0 : 1);
            schedule_->setText(words.value(1));
            if (s->quiet)
                quiet_->setText(words.value(3));
        }
        QStringList rules;
        for (const auto& r : watch->rules)
            rules << utf8(r);
        rules_->setText(rules.join(' '));
    }
    fillAccounts();
    // The signal is connected after the first fill, so setting the platform above does not trigger
    // a second refill.
    connect(platform_, &QComboBox::currentIndexChanged, this, [this] { fillAccounts(); });
}

void WatchEditor::fillAccounts()
{
    // Kept by name, as `Quillan watch add --account` keeps it; none: the
    // platform's current account when the watch runs.
    const QString chosen = account_->count() ? account_->currentData().toString() : utf8(watch_.account);
    account_->clear();
    // Empty data stands for the platform's current account, and accept stores it as an empty
    // account name.
    account_->addItem(QStringLiteral("平台当前账号"), QString());
    const int platform = platform_->currentData().toInt();
    // The account book is keyed by the platform's name; it is looked up from the int data of the
    // selected item.
    std::string code;
    for (const auto& info : platform_infos())
        if (static_cast<int>(info.platform) == platform)
            code = info.name;
    std::optional<AccountBook> book;
    // Without an accounts directory, only the current-account item is listed, plus the watch's own
    // account when the condition below holds.
    if (!accountsDir_.empty()) {
        if (auto loaded = AccountBook::load(accountsDir_))
            book = std::move(*loaded);
        else
            error_->setText(utf8(loaded.error()));
    }
    if (book)
        for (const auto& a : book->accounts(code))
            account_->addItem(utf8(a.name), utf8(a.name));
    // The watch's own account, gone from the book's accounts in use: shown
    // for what it is, and not kept unless the book cannot be read.
    if (!watch_.account.empty() && platform == watch_.platform && account_->findData(utf8(watch_.account)) < 0) {
        QString text = utf8(watch_.account);
        if (book)
            text +=
                book->find(code, watch_.account, true) ? QStringLiteral("（已删除）") : QStringLiteral("（不存在）");
        account_->addItem(text, utf8(watch_.account));
        // The gone flag is set only when the book was read. If the book could not be read, the
        // name cannot be checked, so the item stays choosable and accept saves it.
        account_->setItemData(account_->count() - 1, book.has_value(), kAccountGoneRole);
    }
    // findData returns -1 when the chosen name is absent, and max turns that into index 0, the
    // current-account item.
    account_->setCurrentIndex(std::max(0, account_->findData(chosen)));
}

void WatchEditor::accept()
{
    // Each failure writes its message and returns before QDialog::accept, so the dialog stays open
    // with the user's input intact.
    auto fail = [this](const std::string& why) { error_->setText(utf8(why)); };
    WatchRecord w = watch_;
    w.platform = platform_->currentData().toInt();
    // Refuses an account the book reports as deleted or missing, so a saved watch never names it
    // anew.
    if (account_->currentData(kAccountGoneRole).toBool())
        return fail(QStringLiteral("账号%1，请另选一个账号").arg(account_->currentText()).toStdString());
    w.account = account_->currentData().toString().toStdString();
    w.kind = kind_->currentIndex() == 0 ? RunKind::Shop : RunKind::Keyword;
    w.target = target_->text().trimmed().toStdString();
    if (w.target.empty())
        return fail("请填写店铺ID或关键词");
    w.pages = pages_->value();
    w.delayMs = delay_->value();
    w.repeatMinutes = repeat_->value();
    const std::string when = schedule_->text().trimmed().toStdString();
    auto schedule = scheduleKind_->currentIndex() == 0 ? watch::parseEvery(when) : watch::parseDaily(when);
    if (!schedule)
        return fail(schedule.error());
    // Quiet hours are set only when text is given; otherwise the schedule keeps whatever the
    // parser left in quiet.
    if (const std::string quiet = quiet_->text().trimmed().toStdString(); !quiet.empty()) {
        auto q = watch::parseQuiet(quiet);
        if (!q)
            return fail(q.error());
        schedule->quiet = *q;
    }
    w.schedule = watch::toStored(*schedule);
    w.rules.clear();
    // Splits on whitespace, ASCII commas or full-width commas. For example, "price-drop=10%，gone"
    // gives two rules, each stored in the form describe prints.
    for (const auto& word : rules_->text().split(QRegularExpression(QStringLiteral("[\\s,，]+")), Qt::SkipEmptyParts)) {
        auto rule = watch::parseAlertRule(word.toStdString());
        if (!rule)
            return fail(rule.error());
        w.rules.push_back(watch::describe(*rule));
    }
    const QStringList lines = channels_->toPlainText().split('\n', Qt::SkipEmptyParts);
    // Channels are replaced only when lines are given or the watch is new (id 0); editing with an
    // empty box keeps the channels copied from watch_.
    if (!lines.isEmpty() || w.id == 0) {
        w.channels.clear();
        for (const auto& line : lines) {
            // SkipEmptyParts drops only empty strings, so lines made only of spaces are skipped
            // here.
            if (line.trimmed().isEmpty())
                continue;
            auto channel = watch::parseChannel(line.trimmed().toStdString());
            if (!channel)
                return fail(channel.error());
            w.channels.push_back(watch::toStored(*channel));
        }
    }
    // watch_ changes only after every check has passed, so a refused OK leaves the previous record
    // for watch().
    watch_ = std::move(w);
    QDialog::accept();
}

WatchWindow::WatchWindow(std::shared_ptr<DeskStore> store, WatchScheduler* scheduler, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(std::move(store)), scheduler_(scheduler)
{
    setObjectName(QStringLiteral("监控窗口"));
    setWindowTitle(QStringLiteral("监控列表"));
    resize(980, 420);
    list_ = new QTableWidget(this);
    list_->setObjectName(QStringLiteral("监控_列表"));
    // reload builds exactly eight cells per row in this order and puts a tooltip on column 6; the
    // header and that list must change together.
    list_->setColumnCount(8);
    list_->setHorizontalHeaderLabels({QStringLiteral("编号"), QStringLiteral("平台"), QStringLiteral("类型"),
                                      QStringLiteral("目标"), QStringLiteral("计划"), QStringLiteral("下次运行"),
                                      QStringLiteral("上次结果"), QStringLiteral("通知")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->horizontalHeader()->setStretchLastSection(true);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("监控_读取错误"));
    problem_->hide();

    auto button = [this](const char* name, const QString& text, void (WatchWindow::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromUtf8(name));
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto* row = new QHBoxLayout;
    row->addWidget(button("按钮_添加监控", QStringLiteral("添加"), &WatchWindow::addWatch));
    row->addWidget(button("按钮_编辑监控", QStringLiteral("编辑"), &WatchWindow::editWatch));
    pause_ = button("按钮_暂停监控", QStringLiteral("暂停/恢复"), &WatchWindow::togglePause);
    row->addWidget(pause_);
    row->addWidget(button("按钮_删除监控", QStringLiteral("删除"), &WatchWindow::removeWatch));
    row->addWidget(button("按钮_立即运行", QStringLiteral("立即运行"), &WatchWindow::runNow));
    row->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(problem_);
    layout->addWidget(list_, 1);
    layout->addLayout(row);
    // Without a scheduler, the list refreshes only through its own buttons and no row ever shows
    // as running.
    if (scheduler_)
        connect(scheduler_, &WatchScheduler::watchesChanged, this, &WatchWindow::reload);
    reload();
}

QString WatchWindow::problem() const { return problem_->isVisible() ? problem_->text() : QString(); }

void WatchWindow::reload()
{
    Store* store = store_ ? store_->store() : nullptr;
    // Rows are cleared first, so a missing store or a failed read leaves an empty table under the
    // error label.
    list_->setRowCount(0);
    if (!store) {
        problem_->setText(QStringLiteral("没有可用的数据库，无法保存监控"));
        problem_->setVisible(true);
        return;
    }
    auto all = store->watches();
    if (!all) {
        problem_->setText(QStringLiteral("读取监控失败：") + utf8(all.error()));
        problem_->setVisible(true);
        return;
    }
    problem_->hide();
    const long long running = scheduler_ ? scheduler_->running() : 0;
    for (const auto& w : *all) {
        const int r = list_->rowCount();
        list_->insertRow(r);
        QString schedule = QStringLiteral("无法读取");
        if (auto s = watch::fromStored(w.schedule))
            schedule = utf8(watch::describe(*s));
        QString next;
        // The running watch is checked before paused, so it shows as running even if it was paused
        // while its run went on.
        if (w.id == running)
            next = QStringLiteral("运行中");
        else if (w.paused)
            next = QStringLiteral("已暂停");
        else if (auto due = watch::watchNextDue(w))
            next = clockText(std::max<std::int64_t>(*due, nowMs() / 1000));
        QString last = QStringLiteral("—"), lastEnd;
        if (w.lastRun) {
            if (auto run = store->run(w.lastRun); run && *run) {
                lastEnd = QString::fromLatin1(run_end_name((*run)->end));
                last = QStringLiteral("#%1 %2").arg(w.lastRun).arg(run_end_text((*run)->end));
            }
        } else if (w.lastStartedAt) {
            last = QStringLiteral("未能开始");
        }
        QStringList channels;
        for (const auto& channel : watch::watchChannels(w))
            channels << utf8(watch::describe(channel));
        const QStringList cells{QString::number(w.id),
                                utf8(platform_info(static_cast<Platform>(w.platform)).label),
                                w.kind == RunKind::Shop ? QStringLiteral("店铺") : QStringLiteral("关键词"),
                                utf8(w.target),
                                schedule,
                                next,
                                last,
                                channels.join(QStringLiteral("，"))};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Every cell carries the id, so selected() works whichever column the current cell is
            // in.
            item->setData(Qt::UserRole, w.id);
            list_->setItem(r, c, item);
        }
        // The end's stable name, as `Quillan watch list` and the alerts give it.
        if (!lastEnd.isEmpty())
            list_->item(r, 6)->setToolTip(lastEnd);
    }
}

void WatchWindow::showOver(QWidget* anchor)
{
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    // With no screen or an empty available area, the window is shown without placement.
    if (room.isEmpty()) {
        show();
        return;
    }
    // Sized and moved so that the whole frame lies on the screen, centred on
    // the anchor where that allows.
    auto place = [&](const QSize& frame) {
        // Shrinks only the client size, so that client plus frame fits the available area.
        resize(size().boundedTo(room.size() - frame));
        QRect box(QPoint(0, 0), size() + frame);
        box.moveCenter(anchor ? anchor->frameGeometry().center() : room.center());
        // Clamps the box horizontally. For example, an area spanning x 0–1919 with a box 1000 wide
        // centred on x 1800 has its left at 1300; min(1300, 920) = 920, then max(0, 920) = 920.
        box.moveLeft(std::max(room.left(), std::min(box.left(), room.right() + 1 - box.width())));
        box.moveTop(std::max(room.top(), std::min(box.top(), room.bottom() + 1 - box.height())));
        move(box.topLeft());
    };
    // The frame (title bar, borders) is known once the window is shown;
    // until then room is left for a common one.
    const QSize guess(16, 40);
    place(guess);
    show();
    // The real frame is measured only after show(), and the window is placed again only if it
    // differs from the guess.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty() && frame != guess)
        place(frame);
    raise();
    activateWindow();
}

long long WatchWindow::selected() const
{
    const auto* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toLongLong() : 0;
}

void WatchWindow::addWatch()
{
    // open() is non-blocking and the editor deletes itself on close. accepted is emitted before
    // the close, so the lambda can still read editor->watch().
    auto* editor = new WatchEditor(std::nullopt, accountsDir_, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] {
        Store* store = store_ ? store_->store() : nullptr;
        // With no store, the edited watch is dropped silently; reload already shows the missing
        // database.
        if (!store)
            return;
        WatchRecord w = editor->watch();
        w.createdAt = nowMs();
        if (auto added = store->addWatch(w); !added)
            QMessageBox::warning(this, windowTitle(), QStringLiteral("无法保存监控：") + utf8(added.error()));
        reload();
    });
    editor->open();
}

void WatchWindow::editWatch()
{
    Store* store = store_ ? store_->store() : nullptr;
    const long long id = selected();
    if (!store || !id)
        return;
    auto w = store->watch(id);
    // The watch has vanished since the list was read, so the list is reread instead of opening an
    // editor.
    if (!w || !*w)
        return reload();
    auto* editor = new WatchEditor(**w, accountsDir_, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] {
        if (Store* s = store_ ? store_->store() : nullptr)
            if (auto updated = s->updateWatch(editor->watch()); !updated)
                QMessageBox::warning(this, windowTitle(), QStringLiteral("无法保存监控：") + utf8(updated.error()));
        reload();
    });
    editor->open();
}

void WatchWindow::togglePause()
{
    Store* store = store_ ? store_->store() : nullptr;
    const long long id = selected();
    if (!store || !id)
        return;
    // Rereads the stored record so pausing changes nothing but the paused flag, keeping any other
    // stored changes.
    if (auto w = store->watch(id); w && *w) {
        WatchRecord changed = **w;
        changed.paused = !changed.paused;
        (void)store->updateWatch(changed);
    }
    reload();
}

void WatchWindow::removeWatch()
{
    Store* store = store_ ? store_->store() : nullptr;
    const long long id = selected();
    if (!store || !id)
        return;
    (void)store->removeWatch(id);
    reload();
}

void WatchWindow::runNow()
{
    const long long id = selected();
    // The scheduler may begin the watch inside this call, in which case the reload that follows
    // already shows it as running.
    if (scheduler_ && id)
        scheduler_->runNow(id);
    reload();
}

}  // namespace desk
