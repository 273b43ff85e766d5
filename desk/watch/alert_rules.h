#pragma once
// What a watch is told about. Rules select changes between the last two
// runs of its target; whatever the rules, a run that needs a human
// (verification, login) or that ended empty, short or failed is always told.
//
//     price-drop=10%   a price fell by at least 10 %
//     price-drop=2.5   a price fell by at least 2.5 (yuan)
//     price-rise=10%   a price rose by at least 10 % (or an amount)
//     new              products new since the last run of the target
//     gone             products of the last run that this one did not meet
//     sales-change=N   a sales figure moved by at least N either way
#include <string>
#include <string_view>
#include <vector>

#include "desk/store/store.h"
#include "support/result.h"

namespace desk::watch {

struct AlertRule {
    enum class Kind { PriceDrop, PriceRise, New, Gone, SalesChange };
    Kind kind = Kind::New;
    double amount = 0;     // PriceDrop, PriceRise, SalesChange
    bool percent = false;  // PriceDrop, PriceRise: amount is a percentage
    bool operator==(const AlertRule&) const = default;
};

support::Result<AlertRule> parseAlertRule(std::string_view text);
// The rule as the command line writes it ("price-drop=10%").
std::string describe(const AlertRule& rule);

// The changes the rules select, in the order given.
std::vector<ProductChange> selectChanges(const std::vector<AlertRule>& rules,
                                         const std::vector<ProductChange>& changes);

}  // namespace desk::watch
