#include "desk/scraping/product_table.h"

#include <algorithm>

#include "config/hosts.h"

namespace desk {

const std::array<ProductColumn, product_column_count>& product_columns(Platform platform)
{
    using A = ColumnAlign;
    static const std::array<ProductColumn, product_column_count> columns[4] = {
        {{{"ID", 50, A::Left},
          {"商品标题", 200, A::Centre},
          {"商品ID", 100, A::Centre},
          {"价格", 50, A::Centre},
          {"销量", 50, A::Centre},
          {"店铺ID", 100, A::Centre}}},
        {{{"ID", 50, A::Left},
          {"商品标题", 200, A::Centre},
          {"商品ID", 100, A::Centre},
          {"价格", 80, A::Centre},
          {"评价", 50, A::Centre},
          {"店铺ID", 100, A::Centre}}},
        {{{"ID", 50, A::Left},
          {"商品标题", 200, A::Centre},
          {"商品ID", 100, A::Centre},
          {"价格", 80, A::Centre},
          {"销量", 80, A::Centre},
          {"店铺ID", 100, A::Left}}},
        {{{"ID", 50, A::Left},
          {"商品标题", 200, A::Centre},
          {"商品ID", 100, A::Centre},
          {"价格", 80, A::Centre},
          {"销量/销售金额", 100, A::Centre},
          {"店铺ID", 100, A::Centre}}},
    };
    return columns[static_cast<int>(platform)];
}

const char* product_list_name(Platform platform)
{
    static const char* names[4] = {"超级列表框_商品信息", "超级列表框_商品信息_京东", "超级列表框_商品信息_淘宝",
                                   "超级列表框_商品信息_1688"};
    return names[static_cast<int>(platform)];
}

std::string product_link(Platform platform, std::string_view productId)
{
    std::string link;
    link.reserve(64 + productId.size());
    switch (platform) {
    case Platform::Pdd:
        link.append("https://").append(config::host(config::kind::pdd_goods)).append("/goods.html?goods_id=");
        link.append(productId);
        break;
    case Platform::Jd:
        link.append("http://").append(config::host(config::kind::jd_item)).append("/");
        link.append(productId).append(".html");
        break;
    case Platform::Taobao:
        link.append("https://").append(config::host(config::kind::taobao_item)).append("/item.htm?id=");
        link.append(productId);
        break;
    case Platform::A1688:
        link.append("https://").append(config::host(config::kind::a1688_offer_detail)).append("/offer/");
        link.append(productId).append(".html");
        break;
    }
    return link;
}

ProductTable::ProductTable(Platform platform) : platform_(platform) {}

bool ProductTable::add(const ProductRecord& record, std::string link)
{
    std::lock_guard lock(mutex_);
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
    for (auto& [id, observer] : observers_)
        if (observer.cleared)
            observer.cleared();
}

std::vector<ProductRow> ProductTable::attach(int& id, Observer observer)
{
    std::lock_guard lock(mutex_);
    id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return {rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(shown_)};
}

void ProductTable::detach(int id)
{
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

}  // namespace desk
