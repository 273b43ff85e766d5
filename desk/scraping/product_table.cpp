/*
 * Holds one platform's product rows in a deque, with a set of views into their link cells for the
 * duplicate test, all under one mutex. While a journal is set, added rows wait until publish names
 * the current generation; without one they are shown at once. clear starts a new generation, so a
 * late publish for older rows does nothing. showLocked hands rows to observers in order, each only
 * once, and attach gives a new observer the rows shown so far.
 */
#include "desk/scraping/product_table.h"

#include <algorithm>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "support/text.h"

namespace desk {

const std::array<ProductColumn, product_column_count>& product_columns(Platform platform)
{
    return platform_info(platform).columns;
}

const char* product_list_name(Platform platform) { return platform_info(platform).controls.productList; }

std::string product_link(Platform platform, std::string_view productId)
{
    return platform_info(platform).productLink(productId);
}

ProductTable::ProductTable(Platform platform) : platform_(platform) {}

bool ProductTable::add(const ProductRecord& record, std::string link)
{
    std::lock_guard lock(mutex_);
    // The duplicate test is on the exact link text; a duplicate reaches only the journal and is
    // not stored.
    if (links_.find(std::string_view(link)) != links_.end()) {
        if (journal_)
            journal_->duplicate(platform_, record, link);
        return false;
    }
    ProductRow row;
    row[1] = record.title;
    row[2] = std::move(link);
    row[3] = record.price;
    row[4] = record.sales;
    row[5] = record.shopId;
    appendLocked(std::move(row));
    if (journal_)
        journal_->added(platform_, generation_, rows_.size() - 1, rows_.back());
    else
        showLocked(rows_.size());
    return true;
}

void ProductTable::appendLocked(ProductRow row)
{
    const std::size_t position = rows_.size();
    row[0] = std::to_string(position + 1);
    ProductRow& stored = rows_.emplace_back(std::move(row));
    // The deque never moves a stored row, so the view into its link cell stays valid.
    links_.insert(std::string_view(stored[2]));
}

void ProductTable::showLocked(std::size_t count)
{
    // A count past the stored rows is cut down, and rows below shown_ are never reported again, so
    // a smaller count than before does nothing.
    count = std::min(count, rows_.size());
    for (; shown_ < count; ++shown_)
        for (auto& [id, observer] : observers_)
            if (observer.appended)
                observer.appended(shown_, rows_[shown_]);
}

void ProductTable::setJournal(std::shared_ptr<TableJournal> journal)
{
    std::lock_guard lock(mutex_);
    journal_ = std::move(journal);
    // Dropping the journal shows every row still waiting for publish.
    if (!journal_)
        showLocked(rows_.size());
}

void ProductTable::publish(std::uint64_t generation, std::size_t count)
{
    std::lock_guard lock(mutex_);
    if (generation == generation_)
        showLocked(count);
}

std::size_t ProductTable::shownCount() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

void ProductTable::restore(std::vector<ProductRow> rows)
{
    std::lock_guard lock(mutex_);
    for (ProductRow& row : rows)
        if (links_.find(std::string_view(row[2])) == links_.end())
            appendLocked(std::move(row));
    showLocked(rows_.size());
}

std::size_t ProductTable::rowCount() const
{
    std::lock_guard lock(mutex_);
    return rows_.size();
}

ProductRow ProductTable::row(std::size_t index) const
{
    std::lock_guard lock(mutex_);
    return index < rows_.size() ? rows_[index] : ProductRow{};
}

std::vector<ProductRow> ProductTable::rows(std::size_t from, std::size_t count) const
{
    std::vector<ProductRow> out;
    visitRows(from, count, [&out](std::size_t, const ProductRow& r) { out.push_back(r); });
    return out;
}

bool ProductTable::containsLink(const std::string& link) const
{
    std::lock_guard lock(mutex_);
    return links_.count(std::string_view(link)) != 0;
}

std::size_t ProductTable::visitRows(std::size_t from, std::size_t count,
                                    const std::function<void(std::size_t, const ProductRow&)>& visit) const
{
    std::lock_guard lock(mutex_);
    if (from >= rows_.size())
        return 0;
    // This form keeps from + count from overflowing with the default count. With 10 rows, from 4
    // and count 3 ends at 7 and returns 3; any larger count ends at 10.
    const std::size_t end = count >= rows_.size() - from ? rows_.size() : from + count;
    for (std::size_t i = from; i < end; ++i)
        visit(i, rows_[i]);
    return end - from;
}

void ProductTable::clear()
{
    std::lock_guard lock(mutex_);
    links_.clear();
    rows_.clear();
    ++generation_;
    shown_ = 0;
    if (journal_)
        journal_->cleared(platform_);
    // Observers are told of the clear even while a journal is set.
    for (auto& [id, observer] : observers_)
        if (observer.cleared)
            observer.cleared();
}

std::vector<ProductRow> ProductTable::attach(int& id, Observer observer)
{
    std::lock_guard lock(mutex_);
    id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    // Only shown rows are copied; rows held back for the journal arrive later through appended.
    return {rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(shown_)};
}

void ProductTable::detach(int id)
{
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

std::string batch_tally_text(long products, long duplicates)
{
    return support::toGbk("本次共抓取数据【") + std::to_string(products) + support::toGbk("】重复数据【") +
           std::to_string(duplicates) + support::toGbk("】");
}

}  // namespace desk
