/*
 * Decides which product changes a watch's alert rules let through, and reads and prints those
 * rules in their command-line form. parseAlertRule reads "name=value" text, describe prints it
 * back, and selectChanges keeps a change when any rule's selects accepts it. Price and sales rules
 * compare the change's old and new texts after figure turns them into numbers, so a change whose
 * texts do not read as numbers is never selected by those rules.
 */
#include "desk/watch/alert_rules.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace desk::watch {
namespace {

// A plain decimal: digits with an optional point and more digits.
std::optional<double> decimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // Only digits and at most one point pass, so signs, spaces, exponents and a second point
    // ("1.2.3") are refused; "." alone fails the digit check below.
    bool point = false, digit = false;
    for (char c : text) {
        if (c == '.' && !point)
            point = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return std::nullopt;
    }
    if (!digit)
        return std::nullopt;
    double value = 0;
    // from_chars must consume the whole text and give a finite value; ".5" reads as 0.5.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A price or sales text as the pages give it ("5.90", "1.2万+", "300+"):
// its leading number, 万 counting ten thousand.
std::optional<double> figure(const std::string& text)
{
    // Takes the run of digits and points at the start: "1.2万+" gives "1.2", "300+" gives "300",
    // and text starting otherwise gives "", which decimal refuses.
    std::size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
        ++end;
    auto value = decimal(std::string_view(text).substr(0, end));
    // When the three bytes right after the number spell 万, the value is multiplied by ten
    // thousand, so "1.2万+" becomes 12000.
    if (value && text.compare(end, 3, "万") == 0)
        *value *= 10000;
    return value;
}

std::string amountText(double amount)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", amount);
    return buffer;
}

bool selects(const AlertRule& rule, const ProductChange& change)
{
    using K = AlertRule::Kind;
    switch (rule.kind) {
    case K::New: return change.kind == ProductChange::Kind::New;
    case K::Gone: return change.kind == ProductChange::Kind::Gone;
    case K::SalesChange: {
        if (change.kind != ProductChange::Kind::SalesChanged)
            return false;
        const auto before = figure(change.oldValue), after = figure(change.newValue);
        // Sales may move either way, so the absolute difference is compared with N: "300+" to
        // "1.2万+" moves 11700.
        return before && after && std::fabs(*after - *before) >= rule.amount;
    }
    case K::PriceDrop:
    case K::PriceRise: {
        if (change.kind != ProductChange::Kind::PriceChanged)
            return false;
        const auto before = figure(change.oldValue), after = figure(change.newValue);
        if (!before || !after)
            return false;
        // moved is positive only in the rule's direction, so a rise never satisfies price-drop.
        const double moved = rule.kind == K::PriceDrop ? *before - *after : *after - *before;
        if (moved <= 0)
            return false;
        if (!rule.percent)
            return moved + 1e-9 >= rule.amount;
        // Percent of the old price: 6.9 to 5.9 moves 1.0, about 14.5 %, which passes
        // price-drop=10%. An old price of 0 or less never passes, which also keeps the division
        // off zero.
        return *before > 0 && moved / *before * 100 + 1e-9 >= rule.amount;
    }
    }
    return false;
}

}  // namespace

support::Result<AlertRule> parseAlertRule(std::string_view text)
{
    const auto equals = text.find('=');
    // Without '=', name is the whole text and value is empty, so a valued rule given bare fails
    // its number check.
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    const std::string known = "the rules are price-drop=X% or price-drop=AMOUNT, price-rise=X% or "
                              "price-rise=AMOUNT, new, gone, sales-change=N";
    AlertRule rule;
    if (name == "new" || name == "gone") {
        if (equals != std::string_view::npos)
            return support::failure("the rule \"" + std::string(name) + "\" takes no value");
        rule.kind = name == "new" ? AlertRule::Kind::New : AlertRule::Kind::Gone;
        return rule;
    }
    if (name == "price-drop" || name == "price-rise") {
        rule.kind = name == "price-drop" ? AlertRule::Kind::PriceDrop : AlertRule::Kind::PriceRise;
        std::string_view number = value;
        // A trailing % makes the amount a percentage capped at 100; without it the amount need
        // only be above 0.
        if (number.ends_with('%')) {
            rule.percent = true;
            number.remove_suffix(1);
        }
        const auto amount = decimal(number);
        if (!amount || *amount <= 0 || (rule.percent && *amount > 100))
            return support::failure("cannot read the rule \"" + std::string(text) +
                                    "\": give a percentage over 0 "
                                    "and up to 100 (10%) or an amount over 0 (2.5)");
        rule.amount = *amount;
        return rule;
    }
    if (name == "sales-change") {
        const auto amount = decimal(value);
        // The value must be whole and at least 1: "50.0" reads as 50 and passes, "0.5" does not.
        if (!amount || *amount < 1 || *amount != std::floor(*amount))
            return support::failure("cannot read the rule \"" + std::string(text) +
                                    "\": give a whole number of at least 1 (sales-change=50)");
        rule.kind = AlertRule::Kind::SalesChange;
        rule.amount = *amount;
        return rule;
    }
    return support::failure("unknown alert rule \"" + std::string(text) + "\"; " + known);
}

std::string describe(const AlertRule& rule)
{
    switch (rule.kind) {
    case AlertRule::Kind::New: return "new";
    case AlertRule::Kind::Gone: return "gone";
    case AlertRule::Kind::SalesChange: return "sales-change=" + amountText(rule.amount);
    case AlertRule::Kind::PriceDrop: return "price-drop=" + amountText(rule.amount) + (rule.percent ? "%" : "");
    case AlertRule::Kind::PriceRise: return "price-rise=" + amountText(rule.amount) + (rule.percent ? "%" : "");
    }
    return {};
}

std::vector<ProductChange> selectChanges(const std::vector<AlertRule>& rules, const std::vector<ProductChange>& changes)
{
    std::vector<ProductChange> chosen;
    // Each change is kept at most once, at the first rule that selects it, in input order; with no
    // rules nothing is kept.
    for (const auto& change : changes)
        for (const auto& rule : rules)
            if (selects(rule, change)) {
                chosen.push_back(change);
                break;
            }
    return chosen;
}

}  // namespace desk::watch
