/*
 * Adds scraped products to a platform's table: it builds the item link, holds the run guard across
 * the add so a stopped run adds nothing, counts each product offered, and yields between products.
 */
#include "desk/scraping/product_rows.h"

#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/run_control.h"
#include "support/text.h"

namespace desk {

bool add_product_row(ProductTable& table, const ProductRecord& record)
{
    std::string link = product_link(table.platform(), record.productId);
    // On a stopped run worker this throws before anything is added.
    RunGuard guard;
    return table.add(record, std::move(link));
}

bool add_product_row(PlatformState& platform, const ProductRecord& record)
{
    if (!platform.table)
        return false;
    const bool added = add_product_row(*platform.table, record);
    // Duplicates count too: products_read grows by one for every record offered to an existing
    // table.
    platform.products_read.fetch_add(1);
    return added;
}

bool add_product_and_pause(PlatformState& platform, const ProductRecord& record, BatchTally& tally)
{
    const bool added = add_product_row(platform, record);
    if (!added)
        ++tally.duplicates;
    // On a run worker this is a stop check that throws RunStopped.
    serve_messages();
    pause_pumping(20);
    return added;
}

void report_batch_tally(PlatformState& platform, long products, long duplicates)
{
    run_log_line(platform.page, batch_tally_text(products, duplicates));
}

}  // namespace desk
