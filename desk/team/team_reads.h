#pragma once
// The team view's reads of the ledger, made from a thread other than the
// window's: one connection, made when first needed and made again after it
// broke; one read at a time. Every value is a bound parameter.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desk/store/store.h"
#include "desk/team/team_ledger.h"

namespace desk::team {

// From the older run's products to the newer's: new, gone, price and sales
// changed, as the store tells the changes between two of its own runs.
std::vector<ProductChange> changes_between(const std::vector<RunItemRow>& older, const std::vector<RunItemRow>& newer);

class TeamReader {
public:
    explicit TeamReader(TeamAddress address, int connectSeconds = 10);

    support::Result<std::vector<std::pair<std::string, std::string>>> desks();
    support::Result<std::vector<TeamRun>> runs(const RunFilter& filter);
    // A product's observations from every desk, oldest first.
    support::Result<std::vector<TeamObservation>> observations(const std::string& platform, const std::string& link);
    support::Result<std::vector<RunItemRow>> runItems(const TeamRun& run);
    // Between two runs of the same target, whichever desks ran them; the
    // one that started first is the older.
    support::Result<std::vector<ProductChange>> changes(const TeamRun& a, const TeamRun& b);

    const TeamAddress& address() const { return address_; }

private:
    template <class Read>
    auto read(Read&& read) -> decltype(read(std::declval<Ledger&>()));

    TeamAddress address_;
    int connectSeconds_;
    std::mutex mutex_;
    std::unique_ptr<Ledger> ledger_;
};

}  // namespace desk::team
