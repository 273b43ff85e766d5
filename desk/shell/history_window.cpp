/*
 * Shows the store's run history. The platform, target and account filters fill the runs table. The
 * selected runs fill the items tab from the first selected run, and the changes tab from a
 * comparison of two runs of one target. Double-clicking an item shows that product's observations
 * as a table and a price and sales chart. Each of the three reads keeps its own error string, and
 * one label shows the first of them. Two checkable buttons swap the runs area for the team view or
 * the verification meter. Every read is skipped while store_->store() is null.
 */
#include "desk/shell/history_window.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "desk/core/accounts.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/export/history_export.h"
#include "desk/shell/export_window.h"
#include "desk/shell/meter_view.h"
#include "desk/shell/team_view.h"
#include "desk/shell/table_widgets.h"
#include "support/text.h"

namespace desk {

namespace {

// Used only for the desk store's problem text, which is GBK.
QString fromGbk(const std::string& gbk) { return QString::fromStdString(support::toUtf8(gbk)); }
// Product and run texts are UTF-8 in the store, as the page had them.
QString fromUtf8(const std::string& utf8) { return QString::fromStdString(utf8); }

QString timeText(long long ms)
{
    // A zero time gives an empty cell rather than the epoch.
    return ms ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

// A figure as its leading number ("1.5万+" reads 1.5; "" reads 0).
double leadingNumber(const std::string& text)
{
    const char* s = text.c_str();
    // Skips to the first digit or dot, then strtod reads as far as it can: "约12.5元" reads 12.5,
    // and text without digits reads 0.
    while (*s && !(*s >= '0' && *s <= '9') && *s != '.')
        ++s;
    return std::strtod(s, nullptr);
}

}  // namespace

QString run_end_text(RunEnd end)
{
    switch (end) {
    case RunEnd::Running: return QStringLiteral("进行中");
    case RunEnd::Finished: return QStringLiteral("完成");
    case RunEnd::Stopped: return QStringLiteral("停止");
    case RunEnd::Verification: return QStringLiteral("遇到验证");
    case RunEnd::Closed: return QStringLiteral("程序关闭");
    case RunEnd::Crashed: return QStringLiteral("异常中断");
    case RunEnd::Empty: return QStringLiteral("结果为空");
    case RunEnd::Short: return QStringLiteral("不完整");
    case RunEnd::Login: return QStringLiteral("需要登录");
    case RunEnd::TimeLimit: return QStringLiteral("超时");
    case RunEnd::Failed: return QStringLiteral("失败");
    case RunEnd::Budget: return QStringLiteral("翻页达上限");
    }
    // A value outside the enum gives an empty text.
    return {};
}

QString run_kind_text(RunKind kind)
{
    return kind == RunKind::Shop ? QStringLiteral("整店") : QStringLiteral("关键词");
}

QString platform_text(int platform)
{
    // Platform numbers index platform_infos(); -1 (all platforms) and any other out-of-range
    // number give an empty text.
    const auto& platforms = platform_infos();
    return platform >= 0 && platform < static_cast<int>(platforms.size())
               ? QString::fromUtf8(platforms[static_cast<std::size_t>(platform)].label)
               : QString();
}

HistoryWindow::HistoryWindow(std::shared_ptr<DeskStore> store, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(std::move(store))
{
    setObjectName(QStringLiteral("窗口_历史记录"));
    setWindowTitle(QStringLiteral("历史记录"));
    resize(1000, 640);

    platform_ = new QComboBox;
    platform_->setObjectName(QStringLiteral("组合框_历史平台"));
    // The data -1 stands for every platform; each other item carries its platform's number, which
    // reloadRuns, reloadAccounts and the meter read back.
    platform_->addItem(QStringLiteral("全部平台"), -1);
    for (const auto& info : platform_infos())
        platform_->addItem(platform_text(static_cast<int>(info.platform)), static_cast<int>(info.platform));
    target_ = new QLineEdit;
    target_->setObjectName(QStringLiteral("编辑框_历史目标"));
    target_->setPlaceholderText(QStringLiteral("店铺ID / 商品链接（留空为全部）"));
    account_ = new QComboBox;
    account_->setObjectName(QStringLiteral("组合框_历史账号"));
    // This item has no data, and an invalid currentData is what reloadRuns reads as every account.
    account_->addItem(QStringLiteral("全部账号"));
    auto* refresh = new QPushButton(QStringLiteral("刷新"));
    refresh->setObjectName(QStringLiteral("按钮_历史刷新"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("平台：")));
    filters->addWidget(platform_);
    filters->addWidget(new QLabel(QStringLiteral("目标：")));
    filters->addWidget(target_, 1);
    filters->addWidget(new QLabel(QStringLiteral("账号：")));
    filters->addWidget(account_);
    filters->addWidget(refresh);

    // Column 6 holds the end; reloadRuns sets that cell's tooltip by index, so reordering the
    // columns needs that index changed too.
    runs_ = make_read_only_table({QStringLiteral("编号"), QStringLiteral("平台"), QStringLiteral("类型"),
                                  QStringLiteral("目标"), QStringLiteral("开始"), QStringLiteral("结束"),
                                  QStringLiteral("结束方式"), QStringLiteral("新增"), QStringLiteral("重复"),
                                  QStringLiteral("账号")},
                                 QStringLiteral("表格_采集记录"));
    // Several runs may be selected: the topmost and bottommost selected rows are the pair that
    // runSelectionChanged compares.
    runs_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    items_ = make_read_only_table({QStringLiteral("商品标题"), QStringLiteral("商品ID"), QStringLiteral("价格"),
                                   QStringLiteral("销量"), QStringLiteral("店铺ID"), QStringLiteral("新增")},
                                  QStringLiteral("表格_本次数据"));
    observations_ = make_read_only_table({QStringLiteral("时间"), QStringLiteral("商品标题"), QStringLiteral("价格"),
                                          QStringLiteral("销量"), QStringLiteral("店铺ID")},
                                         QStringLiteral("表格_商品历史"));
    chart_ = new QChartView;
    chart_->setObjectName(QStringLiteral("图表_价格销量"));
    chart_->setMinimumHeight(200);
    auto* productPage = new QWidget;
    auto* productLayout = new QVBoxLayout(productPage);
    productLayout->addWidget(observations_);
    productLayout->addWidget(chart_);

    changesTable_ = make_read_only_table({QStringLiteral("变化"), QStringLiteral("商品标题"), QStringLiteral("商品ID"),
                                          QStringLiteral("原值"), QStringLiteral("新值")},
                                         QStringLiteral("表格_变化"));
    changesNote_ = new QLabel(QStringLiteral("选择同一目标的两次采集（或一次，与它的上一次比较）"));
    exportButton_ = new QPushButton(QStringLiteral("导出变化"));
    exportButton_->setObjectName(QStringLiteral("按钮_导出变化"));
    exportButton_->setEnabled(false);
    auto* changesPage = new QWidget;
    auto* changesLayout = new QVBoxLayout(changesPage);
    auto* changesBar = new QHBoxLayout;
    changesBar->addWidget(changesNote_, 1);
    changesBar->addWidget(exportButton_);
    changesLayout->addLayout(changesBar);
    changesLayout->addWidget(changesTable_);

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("选择夹_历史"));
    tabs_->addTab(items_, QStringLiteral("本次数据"));
    tabs_->addTab(productPage, QStringLiteral("商品历史"));
    tabs_->addTab(changesPage, QStringLiteral("两次采集的变化"));

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(runs_);
    split->addWidget(tabs_);
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("标签_历史错误"));
    error_->setStyleSheet(QStringLiteral("color: #b00020;"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->hide();

    // The team's ledger instead of this desk's store (team_view.h).
    auto* teamSwitch = new QPushButton(QStringLiteral("团队库"));
    teamSwitch->setObjectName(QStringLiteral("按钮_团队库"));
    teamSwitch->setCheckable(true);
    filters->addWidget(teamSwitch);
    auto* team = new TeamView;
    team->hide();

    // Each platform's verification meter instead of the runs (meter_view.h).
    auto* meterSwitch = new QPushButton(QStringLiteral("验证计"));
    meterSwitch->setObjectName(QStringLiteral("按钮_验证计"));
    meterSwitch->setCheckable(true);
    filters->addWidget(meterSwitch);
    auto* meter = new MeterView(store_);
    meter->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(error_);
    layout->addWidget(split, 1);
    layout->addWidget(team, 1);
    layout->addWidget(meter, 1);
    // One of the three in sight: the runs, the team's ledger or the meter.
    auto shownPart = [split, team, meter, teamSwitch, meterSwitch] {
        team->setVisible(teamSwitch->isChecked());
        meter->setVisible(meterSwitch->isChecked());
        split->setVisible(!teamSwitch->isChecked() && !meterSwitch->isChecked());
    };
    connect(teamSwitch, &QPushButton::toggled, this, [team, meterSwitch, shownPart](bool on) {
        // Unchecking the meter switch runs its own toggled handler first, which updates what is
        // shown before this handler does the same.
        if (on)
            meterSwitch->setChecked(false);
        shownPart();
        if (on)
            team->reload();
    });
    connect(meterSwitch, &QPushButton::toggled, this, [this, meter, teamSwitch, shownPart](bool on) {
        if (on)
            teamSwitch->setChecked(false);
        shownPart();
        if (on)
            meter->reload(platform_->currentData().toInt());
    });

    connect(refresh, &QPushButton::clicked, this, &HistoryWindow::reloadRuns);
    connect(target_, &QLineEdit::returnPressed, this, &HistoryWindow::reloadRuns);
    // A new platform changes which accounts exist, so the account list is rebuilt before the runs
    // reload.
    connect(platform_, &QComboBox::currentIndexChanged, this, [this] {
        reloadAccounts();
        reloadRuns();
    });
    // activated fires only on a user's choice, not on the index changes reloadAccounts makes while
    // it refills the list.
    connect(account_, &QComboBox::activated, this, &HistoryWindow::reloadRuns);
    connect(runs_, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::runSelectionChanged);
    connect(items_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { itemChosen(row); });
    connect(exportButton_, &QPushButton::clicked, this, &HistoryWindow::exportChanges);
    reloadRuns();
}

void HistoryWindow::showPlatform(int platform)
{
    // When the index does not change, currentIndexChanged does not fire, so runs reload here; a
    // platform missing from the list also just reloads under the current filter.
    const int index = platform_->findData(platform);
    if (index >= 0 && index != platform_->currentIndex())
        platform_->setCurrentIndex(index);  // reloads
    else
        reloadRuns();
}

void HistoryWindow::setAccountsDir(const std::string& dataDir)
{
    accountsDir_ = dataDir;
    reloadAccounts();
    reloadRuns();
}

// Refills the account list for the filtered platform from the account book, keeping the previous
// choice when its folder is still listed; with no accounts folder, the all-platforms filter, or no
// book, only the all-accounts item remains.
void HistoryWindow::reloadAccounts()
{
    const QVariant was = account_->currentData();
    account_->clear();
    account_->addItem(QStringLiteral("全部账号"));
    const int platform = platform_->currentData().toInt();
    const auto& platforms = platform_infos();
    if (accountsDir_.empty() || platform < 0 || platform >= static_cast<int>(platforms.size()))
        return;
    const auto book = AccountBook::load(accountsDir_);
    if (!book)
        return;
    // Removed accounts too: their runs stay in the history.
    for (const auto& a : book->accounts(platforms[static_cast<std::size_t>(platform)].name, true))
        account_->addItem(fromUtf8(a.name) + (a.removed ? QStringLiteral("（已删除）") : QString()),
                          QString::fromStdString(a.folder));
    // Reselects by folder key; when the previous choice was all accounts or its folder is gone,
    // row 0 stays current.
    if (const int at = was.isValid() ? account_->findData(was) : -1; at >= 0)
        account_->setCurrentIndex(at);
}

void HistoryWindow::showAccount(const std::optional<std::string>& key)
{
    // With no key, or a folder not in the list, row 0 (all accounts) is chosen.
    const int at = key ? account_->findData(QString::fromStdString(*key)) : 0;
    account_->setCurrentIndex(std::max(at, 0));
    reloadRuns();
}

// run.account holds the account's folder key; it is shown as it stands when no book can be read or
// the platform is out of range, and otherwise as the account's name.
QString HistoryWindow::accountText(const RunRecord& run) const
{
    const auto& platforms = platform_infos();
    if (accountsDir_.empty() || run.platform < 0 || run.platform >= static_cast<int>(platforms.size()))
        return QString::fromStdString(run.account);
    const auto book = AccountBook::load(accountsDir_);
    if (!book)
        return QString::fromStdString(run.account);
    const Account a = book->byFolder(platforms[static_cast<std::size_t>(run.platform)].name, run.account);
    return fromUtf8(a.name) + (a.removed ? QStringLiteral("（已删除）") : QString());
}

QString HistoryWindow::readError() const { return error_->isHidden() ? QString() : error_->text(); }

void HistoryWindow::showReadErrors()
{
    QString text;
    // Runs, selection and product errors are checked in that order, and only the first non-empty
    // one is shown.
    for (const std::string* e : {&runsError_, &selectionError_, &productError_})
        if (text.isEmpty() && !e->empty())
            text = QStringLiteral("读取历史失败：") + QString::fromStdString(*e);
    // Without a store there is no history to read: the desk said why once; here it stays in sight.
    if (text.isEmpty() && store_ && !store_->store() && !store_->problemText().empty())
        text = fromGbk(store_->problemText());
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

void HistoryWindow::reloadRuns()
{
    runRecords_.clear();
    runsError_.clear();
    if (Store* store = store_ ? store_->store() : nullptr) {
        // An account chosen: its key is its folder ("" for the default account).
        const QVariant key = account_->currentData();
        // The all-accounts item has no data, which gives every account; any other item limits the
        // runs to its folder.
        const auto accounts = key.isValid() ? AccountScope::only(key.toString().toStdString()) : AccountScope::every();
        auto runs = store->runs(platform_->currentData().toInt(), target_->text().trimmed().toStdString(), accounts);
        if (runs)
            runRecords_ = std::move(*runs);
        else
            runsError_ = runs.error();
    }
    runs_->clearContents();
    runs_->setRowCount(static_cast<int>(runRecords_.size()));
    for (int i = 0; i < static_cast<int>(runRecords_.size()); ++i) {
        const RunRecord& r = runRecords_[i];
        set_table_row(runs_, i,
                      {QString::number(r.id), platform_text(r.platform), run_kind_text(r.kind), fromUtf8(r.target),
                       timeText(r.startedAt), timeText(r.endedAt), run_end_text(r.end), QString::number(r.rowsAdded),
                       QString::number(r.duplicates), accountText(r)});
        // The end's stable name, as `Quillan run` and the alerts give it.
        if (QTableWidgetItem* end = runs_->item(i, 6))
            end->setToolTip(QString::fromLatin1(run_end_name(r.end)));
    }
    // The items and changes tabs are rebuilt for whatever rows are still selected after the
    // reload.
    runSelectionChanged();
}

void HistoryWindow::runSelectionChanged()
{
    std::vector<int> chosen;
    for (const QModelIndex& index : runs_->selectionModel()->selectedRows())
        chosen.push_back(index.row());
    // Sorted so that front is the topmost selected row, treated as the newer run, and back the
    // bottommost, treated as the older; the search below for a previous run walks down from front.
    std::sort(chosen.begin(), chosen.end());
    Store* store = store_ ? store_->store() : nullptr;

    runItems_.clear();
    selectionError_.clear();
    if (store && !chosen.empty()) {
        // Items come from the topmost selected run only; its platform is kept for itemChosen,
        // since the link alone does not name one.
        itemsPlatform_ = runRecords_[chosen.front()].platform;
        auto items = store->runItems(runRecords_[chosen.front()].id);
        if (items)
            runItems_ = std::move(*items);
        else
            selectionError_ = items.error();
    }
    items_->clearContents();
    items_->setRowCount(static_cast<int>(runItems_.size()));
    for (int i = 0; i < static_cast<int>(runItems_.size()); ++i) {
        const StoredRow& r = runItems_[i].row;
        set_table_row(items_, i,
                      {fromUtf8(r.title), fromUtf8(r.link), fromUtf8(r.price), fromUtf8(r.sales), fromUtf8(r.shopId),
                       runItems_[i].added ? QStringLiteral("是") : QStringLiteral("否")});
    }

    // Two runs chosen: between them; one: against the previous run of its target.
    changes_.clear();
    const RunRecord* newer = chosen.empty() ? nullptr : &runRecords_[chosen.front()];
    const RunRecord* older = nullptr;
    if (chosen.size() >= 2) {
        older = &runRecords_[chosen.back()];
    } else if (newer) {
        // With one run selected, takes the first lower row with the same platform, kind and target
        // whose id is not the run's resumedFrom. Example: row 0 is run 9, resumed from 8, and rows
        // below it hold runs 8 and 5 of that target; 8 is skipped and 5 is compared.
        for (std::size_t i = chosen.front() + 1; i < runRecords_.size(); ++i) {
            const RunRecord& r = runRecords_[i];
            if (r.platform == newer->platform && r.kind == newer->kind && r.target == newer->target &&
                r.id != newer->resumedFrom) {
                older = &r;
                break;
            }
        }
    }
    // Two selected runs of different platforms or targets are refused; their kinds are not
    // compared here.
    if (newer && older && (older->platform != newer->platform || older->target != newer->target)) {
        changesNote_->setText(QStringLiteral("只能比较同一目标的两次采集"));
        older = nullptr;
    } else if (newer && older) {
        auto changes = store->changes(older->id, newer->id);
        if (changes) {
            changes_ = std::move(*changes);
            changesNote_->setText(
                QStringLiteral("第%1次 → 第%2次：%3项变化").arg(older->id).arg(newer->id).arg(changes_.size()));
        } else {
            changesNote_->setText(QStringLiteral("读取历史失败：") + QString::fromStdString(changes.error()));
            if (selectionError_.empty())
                selectionError_ = changes.error();
            older = nullptr;  // nothing to export
        }
    } else if (newer) {
        // A single run with no earlier run of its target leaves the changes table empty.
        changesNote_->setText(QStringLiteral("这个目标没有更早的采集可比较"));
    }
    changesTable_->clearContents();
    changesTable_->setRowCount(static_cast<int>(changes_.size()));
    for (int i = 0; i < static_cast<int>(changes_.size()); ++i) {
        const ProductChange& c = changes_[i];
        set_table_row(changesTable_, i,
                      {fromUtf8(change_kind_text(c.kind)), fromUtf8(c.title), fromUtf8(c.link), fromUtf8(c.oldValue),
                       fromUtf8(c.newValue)});
    }
    // Export is offered only when a pair was found and its changes were read.
    exportButton_->setEnabled(newer && older);
    showReadErrors();
}

void HistoryWindow::itemChosen(int row)
{
    // Ignores rows outside the items now loaded.
    if (row >= 0 && row < static_cast<int>(runItems_.size())) {
        showProduct(itemsPlatform_, runItems_[row].row.link);
    }
}

void HistoryWindow::showProduct(int platform, const std::string& link)
{
    // Loads every observation of one product and rebuilds both the table and a new chart; after a
    // read error both come out empty under the error label.
    std::vector<Observation> seen;
    productError_.clear();
    if (Store* store = store_ ? store_->store() : nullptr) {
        auto observations = store->observations(platform, link);
        if (observations)
            seen = std::move(*observations);
        else
            productError_ = observations.error();
    }
    showReadErrors();
    observations_->clearContents();
    observations_->setRowCount(static_cast<int>(seen.size()));
    auto* price = new QLineSeries;
    price->setName(QStringLiteral("价格"));
    auto* sales = new QLineSeries;
    sales->setName(QStringLiteral("销量"));
    for (int i = 0; i < static_cast<int>(seen.size()); ++i) {
        const Observation& o = seen[i];
        set_table_row(
            observations_, i,
            {timeText(o.seenAt), fromUtf8(o.title), fromUtf8(o.price), fromUtf8(o.sales), fromUtf8(o.shopId)});
        // x is the epoch millisecond, which QDateTimeAxis reads as a time; y is leadingNumber of
        // the text, so "1.5万+" plots as 1.5.
        price->append(static_cast<qreal>(o.seenAt), leadingNumber(o.price));
        sales->append(static_cast<qreal>(o.seenAt), leadingNumber(o.sales));
    }
    // Price and sales share the time axis but each gets its own value axis, left and right, since
    // their scales differ.
    auto* chart = new QChart;
    chart->setTitle(fromUtf8(link));
    chart->addSeries(price);
    chart->addSeries(sales);
    auto* time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("MM-dd hh:mm"));
    chart->addAxis(time, Qt::AlignBottom);
    auto* priceAxis = new QValueAxis;
    priceAxis->setTitleText(QStringLiteral("价格"));
    chart->addAxis(priceAxis, Qt::AlignLeft);
    auto* salesAxis = new QValueAxis;
    salesAxis->setTitleText(QStringLiteral("销量"));
    chart->addAxis(salesAxis, Qt::AlignRight);
    price->attachAxis(time);
    price->attachAxis(priceAxis);
    sales->attachAxis(time);
    sales->attachAxis(salesAxis);
    // setChart gives the old chart back to the caller, so it is deleted here after the view holds
    // the new one.
    QChart* old = chart_->chart();
    chart_->setChart(chart);
    delete old;
    // Brings the product history tab into view.
    tabs_->setCurrentIndex(1);
}

void HistoryWindow::exportChanges()
{
    // Where the table export starts: the file of the last export, else the
    // program's folder (the run directory).
    SaveDialogRequest request;
    request.initialFolder = QCoreApplication::applicationDirPath().toStdString();
    request.initialFile = last_export_file();
    // Only single-platform file types are offered, since the changes belong to one target.
    request.types.clear();
    for (const ExportFileType& type : export_file_types())
        if (!type.allPlatforms)
            request.types.push_back(type);
    const auto choice = choose_export_file(this, request);
    if (!choice)
        return;
    const ExportChoice chosen = resolve_export_choice(*choice);
    const std::string path = chosen.path;
    const ExportFormat format = chosen.format;

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const ExportProgressView view = open_export_progress(this, cancel);
    bool quitting = false;
    // A copy that the write reads, so rebuilding changes_ before the write ends does not touch the
    // data being written.
    const std::vector<ProductChange> changes = changes_;
    const ExportResult result =
        run_write([&] { return export_changes(changes, path, format, cancel.get()); }, cancel.get(), &quitting);
    // A view may come without a close; when set, close also stops a progress dialog that was not
    // yet made.
    if (view.close)
        view.close();
    // A quit or a cancel ends with no box; otherwise the box reports success, or failure with its
    // reason when there is one.
    if (quitting || result.status == ExportResult::Status::Cancelled)
        return;
    QString text = result.ok() ? QStringLiteral("导出数据成功！") : QStringLiteral("导出数据失败！");
    if (!result.ok() && !result.reasonUtf8.empty())
        text += QStringLiteral("\n") + QString::fromStdString(result.reasonUtf8);
    QMessageBox::information(this, QStringLiteral("友情提醒"), text);
}

}  // namespace desk
