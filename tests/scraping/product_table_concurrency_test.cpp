// Two threads adding overlapping links at the same time. Also built and run
// under ThreadSanitizer (-DTARNWICK_TSAN=ON).
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"

using namespace desk;

TEST(ProductTableConcurrency, OverlappingAddsNeverDuplicate)
{
    ProductTable table(Platform::Pdd);
    int observerId = 0;
    // The observer may be called from both adding threads, so the count is atomic.
    std::atomic<std::size_t> appended{0};
    ProductTable::Observer observer;
    observer.appended = [&](std::size_t, const ProductRow&) { appended.fetch_add(1); };
    table.attach(observerId, observer);

    constexpr int per_thread = 4000;
    std::atomic<int> addedA{0}, addedB{0};
    // The barrier releases both threads together, so their overlapping links really race.
    std::barrier start(2);
    // A adds 0..3999, B adds 2000..5999: 2000 links both try.
    auto adder = [&](int first, std::atomic<int>& added) {
        start.arrive_and_wait();
        for (int i = first; i < first + per_thread; ++i)
            if (add_product_row(table, {"t", std::to_string(i), "", "", ""}))
                added.fetch_add(1);
    };
    std::thread a(adder, 0, std::ref(addedA));
    std::thread b(adder, per_thread / 2, std::ref(addedB));
    a.join();
    b.join();

    const auto rows = table.rows();
    ASSERT_EQ(rows.size(), 6000u);
    // 4000 + 4000 − 2000 shared links = 6000 distinct rows, each counted by exactly one thread.
    EXPECT_EQ(addedA + addedB, 6000);
    EXPECT_EQ(appended.load(), 6000u);
    std::set<std::string> links;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row numbers match positions with no gaps, even with two threads appending.
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));  // numbers follow positions, no gaps
        EXPECT_TRUE(links.insert(rows[i][2]).second) << "duplicate row " << rows[i][2];
    }
    table.detach(observerId);
}

TEST(ProductTableConcurrency, ClearWhileAddingKeepsIndexExact)
{
    ProductTable table(Platform::Jd);
    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (int round = 0; round < 50; ++round)
            for (int i = 0; i < 200; ++i)
                add_product_row(table, {"t", std::to_string(i), "", "", ""});
        done = true;
    });
    // The main thread clears again and again while the adder runs, so clears land between adds.
    while (!done)
        table.clear();
    adder.join();
    // Whatever survived the last clear: index and rows agree, no duplicates.
    const auto rows = table.rows();
    std::set<std::string> links;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        EXPECT_TRUE(links.insert(rows[i][2]).second);
        EXPECT_TRUE(table.containsLink(rows[i][2]));
    }
    // For every id ever tried, containsLink agrees with the surviving rows, so a clear leaves no
    // stale index entry behind.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(table.containsLink(product_link(Platform::Jd, std::to_string(i))),
                  links.count(product_link(Platform::Jd, std::to_string(i))) == 1);
}
