#pragma once
// How scrapers and the capture delivery add products to a platform's table:
// the link built, the duplicate counted, a stopped run ended, the tally
// reported in the activity log.
#include <string>

#include "desk/scraping/product_table.h"

namespace desk {

struct PlatformState;

// Counters of one batch: products in it (counted before any is added) and duplicates met.
struct BatchTally {
    long products = 0;
    long duplicates = 0;
};

// Builds the link, tests for a duplicate and appends. Called from run workers
// and from the capture delivery thread. On a run worker whose stop was
// requested nothing is added and the run ends (RunStopped, run_control.h).
bool add_product_row(ProductTable& table, const ProductRecord& record);
bool add_product_row(PlatformState& platform, const ProductRecord& record);

// The scrapers' per-product step: add, count a duplicate in the tally, then
// serve messages and pause 20 ms. Returns what add_product_row returned.
bool add_product_and_pause(PlatformState& platform, const ProductRecord& record, BatchTally& tally);

void report_batch_tally(PlatformState& platform, long products, long duplicates);
inline void report_batch_tally(PlatformState& platform, const BatchTally& tally)
{
    report_batch_tally(platform, tally.products, tally.duplicates);
}

}  // namespace desk
