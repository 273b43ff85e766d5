/*
 * Shows the team database: a filter row, a table of runs, and tabs for one run's items, one
 * product's history across desks, and the changes between two runs. Every read goes through
 * later(), which runs a TeamReader query on the global thread pool and hands the answer back to
 * the main thread. It drops the answer if a newer request with the same ticket was made or the
 * view is gone. reload refreshes the desk list and the runs, selecting runs drives the tabs, and
 * double-clicking an item loads its history. The reader's address is kept behind a mutex so it can
 * be set and read from different threads.
 */
#include "desk/shell/team_view.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <mutex>

#include "desk/core/platform_info.h"
#include "desk/export/history_export.h"
#include "desk/shell/table_widgets.h"

namespace desk {

namespace {

// Guards g_address; set_team_view_address stores it, and each TeamView reads it once when
// constructed.
std::mutex g_addressMutex;
std::optional<team::TeamAddress> g_address;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

QString timeText(long long ms)
{
    // A time of 0 ms gives an empty cell rather than the epoch.
    return ms ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

QString platformLabel(const std::string& name)
{
    // Maps a platform name to its registry label; unknown names are shown as they are.
    for (const auto& info : platform_infos())
        if (name == info.name)
            return QString::fromUtf8(info.label);
    return text(name);
}

QString deskText(const std::string& id, const std::string& name)
{
    // Shows the first 8 characters of the id, after the name when there is one; a shorter id is
    // shown whole.
    return name.empty() ? text(id.substr(0, 8)) : text(name) + QStringLiteral(" (") + text(id.substr(0, 8)) + ")";
}

}  // namespace

void set_team_view_address(std::optional<team::TeamAddress> address)
{
    std::lock_guard lock(g_addressMutex);
    g_address = std::move(address);
}

std::optional<team::TeamAddress> team_view_address()
{
    std::lock_guard lock(g_addressMutex);
    return g_address;
}

TeamView::TeamView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("团队视图"));
    // Without an address reader_ stays null, later() does nothing, and the constructor shows the
    // error at its end.
    if (auto address = team_view_address())
        reader_ = std::make_shared<team::TeamReader>(*address);

    desk_ = new QComboBox;
    desk_->setObjectName(QStringLiteral("组合框_团队桌面"));
    // An empty data value means no filter on desk; the same holds for the platform list below.
    desk_->addItem(QStringLiteral("全部桌面"), QString());
    platform_ = new QComboBox;
    platform_->setObjectName(QStringLiteral("组合框_团队平台"));
    platform_->addItem(QStringLiteral("全部平台"), QString());
    for (const auto& info : platform_infos())
        platform_->addItem(QString::fromUtf8(info.label), QString::fromUtf8(info.name));
    target_ = new QLineEdit;
    target_->setObjectName(QStringLiteral("编辑框_团队目标"));
    target_->setPlaceholderText(QStringLiteral("店铺ID / 关键词（留空为全部）"));
    account_ = new QLineEdit;
    account_->setObjectName(QStringLiteral("编辑框_团队账号"));
    account_->setPlaceholderText(QStringLiteral("账号（留空为全部）"));
    auto* refresh = new QPushButton(QStringLiteral("刷新"));
    refresh->setObjectName(QStringLiteral("按钮_团队刷新"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("桌面：")));
    filters->addWidget(desk_);
    filters->addWidget(new QLabel(QStringLiteral("平台：")));
    filters->addWidget(platform_);
    filters->addWidget(new QLabel(QStringLiteral("目标：")));
    filters->addWidget(target_, 1);
    filters->addWidget(new QLabel(QStringLiteral("账号：")));
    filters->addWidget(account_);
    filters->addWidget(refresh);

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("标签_团队错误"));
    error_->setStyleSheet(QStringLiteral("color: #b00020;"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->hide();

    runs_ = make_read_only_table({QStringLiteral("桌面"), QStringLiteral("平台"), QStringLiteral("类型"),
                                  QStringLiteral("目标"), QStringLiteral("账号"), QStringLiteral("开始"),
                                  QStringLiteral("结束"), QStringLiteral("结束方式"), QStringLiteral("新增"),
                                  QStringLiteral("重复")},
                                 QStringLiteral("表格_团队采集记录"));
    // Extended selection lets the user pick two runs, which runSelectionChanged then compares.
    runs_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    items_ = make_read_only_table({QStringLiteral("商品标题"), QStringLiteral("商品链接"), QStringLiteral("价格"),
                                   QStringLiteral("销量"), QStringLiteral("店铺ID"), QStringLiteral("新增")},
                                  QStringLiteral("表格_团队本次数据"));
    observations_ = make_read_only_table({QStringLiteral("时间"), QStringLiteral("桌面"), QStringLiteral("商品标题"),
                                          QStringLiteral("价格"), QStringLiteral("销量"), QStringLiteral("店铺ID")},
                                         QStringLiteral("表格_团队商品历史"));
    changes_ = make_read_only_table({QStringLiteral("变化"), QStringLiteral("商品标题"), QStringLiteral("商品链接"),
                                     QStringLiteral("原值"), QStringLiteral("新值")},
                                    QStringLiteral("表格_团队变化"));
    changesNote_ = new QLabel(QStringLiteral("选择同一目标的两次采集（可来自不同桌面）"));
    auto* changesPage = new QWidget;
    auto* changesLayout = new QVBoxLayout(changesPage);
    changesLayout->addWidget(changesNote_);
    changesLayout->addWidget(changes_);

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("选择夹_团队"));
    tabs_->addTab(items_, QStringLiteral("本次数据"));
    tabs_->addTab(observations_, QStringLiteral("商品历史（全部桌面）"));
    tabs_->addTab(changesPage, QStringLiteral("两次采集的变化"));
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(runs_);
    split->addWidget(tabs_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(filters);
    layout->addWidget(error_);
    layout->addWidget(split, 1);

    connect(refresh, &QPushButton::clicked, this, &TeamView::reload);
    connect(target_, &QLineEdit::returnPressed, this, &TeamView::reloadRuns);
    connect(account_, &QLineEdit::returnPressed, this, &TeamView::reloadRuns);
    // Changing any filter reloads only the runs; the refresh button also reloads the desk list.
    connect(desk_, &QComboBox::currentIndexChanged, this, &TeamView::reloadRuns);
    connect(platform_, &QComboBox::currentIndexChanged, this, &TeamView::reloadRuns);
    connect(runs_, &QTableWidget::itemSelectionChanged, this, &TeamView::runSelectionChanged);
    // The row index matches runItems_ because items_ is filled from runItems_ in the same order.
    connect(items_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < static_cast<int>(runItems_.size()))
            showProduct(runItems_[static_cast<std::size_t>(row)].platform,
                        runItems_[static_cast<std::size_t>(row)].link);
    });
    if (!reader_)
        showError("no team database is set (Quillan --team-db URL, TARNWICK_TEAM_DB or Quillan sync --save)");
}

template <class Work, class Show>
void TeamView::later(int& ticket, Work work, Show show)
{
    if (!reader_)
        return;
    // Each call takes a new ticket, and the answer is shown only if that ticket is still the
    // latest. Example: two reloadRuns calls take tickets 1 and 2. If answer 1 arrives after ticket
    // 2 was taken, *latest is 2, so answer 1 is dropped.
    const int asked = ++ticket;
    QPointer<TeamView> self(this);
    int* latest = &ticket;
    // The reader shared_ptr is copied into the task, so it outlives the view if the view goes
    // first; the work runs off the main thread.
    QThreadPool::globalInstance()->start([reader = reader_, work, show, self, asked, latest] {
        auto answer = work(*reader);
        // Queued to the application object so that show runs on the main thread. self is a
        // QPointer, so nothing is shown after the view is destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, show, asked, latest, answer = std::move(answer)]() mutable {
                // `latest` lives in the view, read only while it does.
                if (self && *latest == asked)
                    show(std::move(answer));
            },
            Qt::QueuedConnection);
    });
}

void TeamView::showError(const std::string& what)
{
    error_->setText(text(what));
    // An empty message hides the label.
    error_->setVisible(!what.empty());
}

void TeamView::reload()
{
    // The desk query starts before reloadRuns, which does not wait for it; each query has its own
    // ticket.
    later(
        desksTicket_, [](team::TeamReader& r) { return r.desks(); },
        [this](auto desks) {
            if (!desks) {
                showError(desks.error());
                return;
            }
            const QString chosen = desk_->currentData().toString();
            // Blocked so that rebuilding the list does not fire currentIndexChanged and trigger
            // reloadRuns several times.
            const QSignalBlocker quiet(desk_);
            desk_->clear();
            desk_->addItem(QStringLiteral("全部桌面"), QString());
            for (const auto& [id, name] : *desks)
                desk_->addItem(deskText(id, name), text(id));
            // findData gives -1 when the chosen desk is gone, and max turns that into 0, the first
            // item, which has no desk filter.
            desk_->setCurrentIndex(std::max(0, desk_->findData(chosen)));
        });
    reloadRuns();
}

void TeamView::reloadRuns()
{
    team::RunFilter filter;
    filter.deskId = desk_->currentData().toString().toStdString();
    filter.platform = platform_->currentData().toString().toStdString();
    filter.target = target_->text().trimmed().toStdString();
    filter.account = account_->text().trimmed().toStdString();
    later(
        runsTicket_, [filter](team::TeamReader& r) { return r.runs(filter); },
        [this](auto runs) {
            if (!runs) {
                showError(runs.error());
                return;
            }
            // A successful answer clears any earlier error.
            showError({});
            runRecords_ = std::move(*runs);
            std::vector<QStringList> rows;
            for (const auto& t : runRecords_) {
                const auto& r = t.run;
                rows.push_back({deskText(t.deskId, t.deskName), platformLabel(r.platform),
                                r.kind == "shop" ? QStringLiteral("整店") : QStringLiteral("关键词"), text(r.target),
                                text(r.account), timeText(r.startedAt), timeText(r.endedAt), text(r.outcome),
                                QString::number(r.rowsAdded), QString::number(r.duplicates)});
            }
            // Signals are blocked while the rows are replaced, then runSelectionChanged runs once
            // for the new selection.
            const QSignalBlocker quiet(runs_);
            fill_table(runs_, rows);
            runSelectionChanged();
        });
}

void TeamView::runSelectionChanged()
{
    std::vector<team::TeamRun> chosen;
    // Rows are collected range by range, in the order selectedRanges gives them; indices past
    // runRecords_ are skipped.
    for (const auto& range : runs_->selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r)
            if (r >= 0 && r < static_cast<int>(runRecords_.size()))
                chosen.push_back(runRecords_[static_cast<std::size_t>(r)]);
    // No selection empties both the items and changes tables and clears runItems_, so a
    // double-click then finds nothing.
    if (chosen.empty()) {
        runItems_.clear();
        fill_table(items_, {});
        fill_table(changes_, {});
        return;
    }
    // A single selected run loads its items into the first tab.
    if (chosen.size() == 1) {
        // Items and changes share selectionTicket_, so a newer selection of either kind drops the
        // older answer.
        later(
            selectionTicket_, [run = chosen.front()](team::TeamReader& r) { return r.runItems(run); },
            [this](auto items) {
                if (!items) {
                    showError(items.error());
                    return;
                }
                runItems_ = std::move(*items);
                std::vector<QStringList> rows;
                for (const auto& i : runItems_)
                    rows.push_back({text(i.title), text(i.link), text(i.price), text(i.sales), text(i.shopId),
                                    i.added ? QStringLiteral("是") : QString()});
                fill_table(items_, rows);
                tabs_->setCurrentIndex(0);
            });
        return;
    }
    // With two or more runs selected, only the first two collected are compared, and the third tab
    // is shown even when the query fails.
    later(
        selectionTicket_, [a = chosen[0], b = chosen[1]](team::TeamReader& r) { return r.changes(a, b); },
        [this](auto changes) {
            tabs_->setCurrentIndex(2);
            if (!changes) {
                // A failed comparison is reported in the note above the changes table, not in the
                // shared error label.
                changesNote_->setText(text(changes.error()));
                fill_table(changes_, {});
                return;
            }
            changesNote_->setText(QStringLiteral("%1处变化").arg(changes->size()));
            std::vector<QStringList> rows;
            for (const auto& c : *changes)
                rows.push_back(
                    {text(change_kind_text(c.kind)), text(c.title), text(c.link), text(c.oldValue), text(c.newValue)});
            fill_table(changes_, rows);
        });
}

void TeamView::showProduct(const std::string& platform, const std::string& link)
{
    // The history is keyed by platform and link, so observations from any desk appear.
    later(
        productTicket_, [platform, link](team::TeamReader& r) { return r.observations(platform, link); },
        [this](auto observations) {
            if (!observations) {
                showError(observations.error());
                return;
            }
            std::vector<QStringList> rows;
            for (const auto& o : *observations)
                rows.push_back({timeText(o.observation.seenAt), text(o.deskId.substr(0, 8)), text(o.observation.title),
                                text(o.observation.price), text(o.observation.sales), text(o.observation.shopId)});
            fill_table(observations_, rows);
            tabs_->setCurrentIndex(1);
        });
}

}  // namespace desk
