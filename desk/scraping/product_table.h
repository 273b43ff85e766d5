#pragma once
// The per-platform product list and its duplicate test. Rows are finished
// text (UTF-8, every character the page showed) kept in the core; the Qt model (product_table_model.h) mirrors
// them on the GUI thread through the observer below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desk/core/page_state.h"
#include "desk/core/platform_info.h"

namespace desk {

// The fixed columns of a platform's list: "ID", title, link, price, sales, shop id.
const std::array<ProductColumn, product_column_count>& product_columns(Platform platform);
// The design name of the platform's list control (UTF-8, the widget's objectName).
const char* product_list_name(Platform platform);

// What a scraper fills for one product; all texts UTF-8, empty when the source had none.
struct ProductRecord {
    std::string title;
    std::string productId;
    std::string price;
    std::string sales;
    std::string shopId;
};

using ProductRow = std::array<std::string, product_column_count>;

// The item-page address built from a product id by the platform's fixed rule.
std::string product_link(Platform platform, std::string_view productId);

// Where a table's changes are made lasting before they are shown (the
// store, desk_store.h). Called under the table's lock in the order the
// changes happen; an implementation only queues them. Rows added while a
// journal is set stay held back from the observers until publish().
class TableJournal {
public:
    virtual ~TableJournal() = default;
    virtual void added(Platform platform, std::uint64_t generation, std::size_t position, const ProductRow& row) = 0;
    virtual void duplicate(Platform platform, const ProductRecord& record, const std::string& link) = 0;
    virtual void cleared(Platform platform) = 0;
};

class ProductTable {
public:
    explicit ProductTable(Platform platform);
    ProductTable(const ProductTable&) = delete;
    ProductTable& operator=(const ProductTable&) = delete;

    Platform platform() const { return platform_; }

    // Appends a row (running number, title, link, price, sales, shop id)
    // unless a row with exactly this link is in the table now. The duplicate
    // test and the append are one step against every other call. Returns true
    // when added.
    bool add(const ProductRecord& record, std::string link);

    std::size_t rowCount() const;
    // A copy of one row; empty cells when out of range.
    ProductRow row(std::size_t index) const;
    // Copies of rows [from, from + count).
    std::vector<ProductRow> rows(std::size_t from = 0, std::size_t count = static_cast<std::size_t>(-1)) const;
    bool containsLink(const std::string& link) const;

    // Calls visit(index, row) for rows [from, from + count) under the table's
    // lock; keep the visitor short (adders wait meanwhile). Returns how many
    // rows were visited.
    std::size_t visitRows(std::size_t from, std::size_t count,
                          const std::function<void(std::size_t, const ProductRow&)>& visit) const;

    // Removes every row and forgets every link.
    void clear();

    // Journals every later change; null shows every row held back and
    // stops journalling.
    void setJournal(std::shared_ptr<TableJournal> journal);
    // The journal has made rows [0, count) of this generation lasting: they
    // are shown. A generation ends with each clear.
    void publish(std::uint64_t generation, std::size_t count);
    // How many rows the observers have been shown.
    std::size_t shownCount() const;
    // Rows brought back from the store at start: appended and shown at once,
    // not journalled. Cell 0 is set from the position.
    void restore(std::vector<ProductRow> rows);

    // Changes, reported under the table's lock in the order they happen, on
    // the thread that made them. Observers must only hand the news on (post
    // it to another thread); they must not call back into the table.
    struct Observer {
        std::function<void(std::size_t index, const ProductRow& row)> appended;
        std::function<void()> cleared;
    };
    // Registers the observer and returns the rows shown at that moment, so
    // a mirror starts from a consistent picture.
    std::vector<ProductRow> attach(int& id, Observer observer);
    void detach(int id);

private:
    const Platform platform_;
    mutable std::mutex mutex_;
    std::deque<ProductRow> rows_;  // a deque keeps cells in place, so the index can view them
    std::unordered_set<std::string_view> links_;
    std::map<int, Observer> observers_;
    int nextObserver_ = 1;
    std::shared_ptr<TableJournal> journal_;
    std::uint64_t generation_ = 0;
    std::size_t shown_ = 0;  // rows [0, shown_) have reached the observers

    void appendLocked(ProductRow row);
    void showLocked(std::size_t count);
};

// "本次共抓取数据【N】重复数据【M】" (GBK), a batch's tally as the activity log shows it.
std::string batch_tally_text(long products, long duplicates);

}  // namespace desk
