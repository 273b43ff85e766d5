// The result every failing call returns: a value or the reason, never both.
#include "support/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

support::Result<int> half(int n)
{
    if (n % 2 != 0)
        return support::failure(std::to_string(n) + " is odd");
    return n / 2;
}

TEST(Result, CarriesTheValueOrTheReason)
{
    const auto even = half(8);
    ASSERT_TRUE(even);
    EXPECT_EQ(*even, 4);
    EXPECT_TRUE(even.error().empty());

    const auto odd = half(7);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "7 is odd");
    EXPECT_EQ(odd.value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndTellsEmptyFromFailed)
{
    support::Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
    ASSERT_TRUE(owned);
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 5);

    // An empty text is a value like any other: only a failure has a reason.
    support::Result<std::string> empty = std::string();
    EXPECT_TRUE(empty.has_value());
    support::Result<std::string> failed = support::failure("browser gone");
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(failed.value_or("x"), "x");

    support::Result<std::vector<int>> list = std::vector<int>{1, 2, 3};
    EXPECT_EQ(list->size(), 3u);
}

TEST(Result, VoidIsSuccessOrReason)
{
    support::Result<void> fine = support::ok();
    EXPECT_TRUE(fine);
    support::Result<void> bad = support::failure("disk full");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "disk full");
}

}  // namespace
