/*
 * Reads a closing `Quillan run` line back into a RunSummary. The eight fields before the file are
 * taken in a fixed order, each as key=value ending at a space. An optional quoted account comes
 * next, and then the line must go on with file=. Each value is checked for its form before any is
 * converted, so the conversions cannot fail. Any other line yields nothing.
 */
#include "desk/cli/run_summary.h"

#include <vector>

#include "desk/core/accounts.h"

namespace desk::cli {

namespace {

// True for 1 to maxDigits ASCII digits. For example, maxDigits 3 accepts "2" and rejects "1000"
// and "". Three digits fit an int and 18 fit a long long, so the stoi and stoll calls below cannot
// overflow.
bool number(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Non-empty text of lowercase ASCII letters, digits and hyphens only. Outcome and platform are
// checked this way.
bool name(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

}  // namespace

// The name is put between the quotes with no escaping. parse_run_summary below ends the name at
// its first double quote.
std::string summary_account_field(std::string_view name) { return "account=\"" + std::string(name) + "\""; }

std::optional<RunSummary> parse_run_summary(std::string_view line)
{
    constexpr std::string_view head = "summary: ";
    if (!line.starts_with(head))
        return std::nullopt;
    line.remove_prefix(head.size());
    // The fields before the file, in their order; the file's path may hold spaces.
    static const std::vector<std::string_view> keys{"exit",  "outcome", "platform", "run",
                                                    "pages", "rows",    "written",  "run-id"};
    std::vector<std::string_view> values;
    // Each key must start the next space-separated word and be followed directly by '='. So
    // "exitx=0" fails, while "exit=0" gives values[0] = "0". An empty value passes here and is
    // rejected by the digit and name checks below.
    for (const auto key : keys) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view field = line.substr(0, space);
        if (!field.starts_with(key) || field.size() <= key.size() || field[key.size()] != '=')
            return std::nullopt;
        values.push_back(field.substr(key.size() + 1));
        line.remove_prefix(space + 1);
    }
    std::string_view account;
    if (constexpr std::string_view open = "account=\""; line.starts_with(open)) {
        // No name holds a double quote: the first one closes it.
        const auto close = line.find('"', open.size());
        // The closing quote must be followed by a space, so that the file field starts right after
        // it.
        if (close == std::string_view::npos || line.substr(close + 1, 1) != " ")
            return std::nullopt;
        account = line.substr(open.size(), close - open.size());
        // An empty account ("") is accepted as it stands, for a run that ended before its account
        // was known. Any other name must pass validateAccountName.
        if (!account.empty() && !validateAccountName(account))
            return std::nullopt;
        line.remove_prefix(close + 2);
    }
    if (!line.starts_with("file="))
        return std::nullopt;
    // values follows the order of keys: exit, outcome, platform, run, pages, rows, written,
    // run-id.
    const std::string_view run = values[3];
    if (!number(values[0], 3) || !name(values[1]) || !name(values[2]) || (run != "shop" && run != "keyword"))
        return std::nullopt;
    // Pages, rows, written and run-id must each be up to 18 digits. Only run-id is kept. Platform,
    // pages, rows and written are checked but not stored.
    for (std::size_t i = 4; i < values.size(); ++i)
        if (!number(values[i], 18))
            return std::nullopt;
    RunSummary summary;
    summary.exit = std::stoi(std::string(values[0]));
    summary.outcome = std::string(values[1]);
    summary.runId = std::stoll(std::string(values[7]));
    summary.account = std::string(account);
    return summary;
}

}  // namespace desk::cli
