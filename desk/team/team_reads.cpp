#include "desk/team/team_reads.h"

#include <map>

namespace desk::team {

std::vector<ProductChange> changes_between(const std::vector<RunItemRow>& older, const std::vector<RunItemRow>& newer)
{
    std::map<std::string, const RunItemRow*> before, after;
    for (const auto& item : older)
        before.emplace(item.link, &item);
    for (const auto& item : newer)
        after.emplace(item.link, &item);
    std::vector<ProductChange> out;
    for (const auto& [link, now] : after) {
        const auto was = before.find(link);
        if (was == before.end()) {
            out.push_back({ProductChange::Kind::New, link, now->title, {}, now->price});
            continue;
        }
        if (was->second->price != now->price)
            out.push_back({ProductChange::Kind::PriceChanged, link, now->title, was->second->price, now->price});
        if (was->second->sales != now->sales)
            out.push_back({ProductChange::Kind::SalesChanged, link, now->title, was->second->sales, now->sales});
    }
    for (const auto& [link, was] : before)
        if (!after.count(link))
            out.push_back({ProductChange::Kind::Gone, link, was->title, was->price, {}});
    return out;
}

TeamReader::TeamReader(TeamAddress address, int connectSeconds)
    : address_(std::move(address)), connectSeconds_(connectSeconds)
{}

template <class Read>
auto TeamReader::read(Read&& read) -> decltype(read(std::declval<Ledger&>()))
{
    std::lock_guard lock(mutex_);
    if (!ledger_) {
        auto connected = Ledger::connect(address_, connectSeconds_);
        if (!connected)
            return support::failure(connected.error());
        ledger_ = std::move(*connected);
    }
    auto result = read(*ledger_);
    if (!result)
        ledger_.reset();  // made anew for the next read
    return result;
}

support::Result<std::vector<std::pair<std::string, std::string>>> TeamReader::desks()
{
    return read([](Ledger& l) { return l.desks(); });
}

support::Result<std::vector<TeamRun>> TeamReader::runs(const RunFilter& filter)
{
    return read([&](Ledger& l) { return l.runs(filter); });
}

support::Result<std::vector<TeamObservation>> TeamReader::observations(const std::string& platform,
                                                                       const std::string& link)
{
    return read([&](Ledger& l) { return l.observations(platform, link); });
}

support::Result<std::vector<RunItemRow>> TeamReader::runItems(const TeamRun& run)
{
    return read([&](Ledger& l) { return l.runItems(run.deskId, run.run.localId); });
}

support::Result<std::vector<ProductChange>> TeamReader::changes(const TeamRun& a, const TeamRun& b)
{
    if (a.run.platform != b.run.platform || a.run.kind != b.run.kind || a.run.target != b.run.target)
        return support::failure("the two runs are not of the same target");
    const bool aFirst =
        a.run.startedAt < b.run.startedAt || (a.run.startedAt == b.run.startedAt && a.run.localId <= b.run.localId);
    const TeamRun& older = aFirst ? a : b;
    const TeamRun& newer = aFirst ? b : a;
    auto before = runItems(older);
    if (!before)
        return support::failure(before.error());
    auto after = runItems(newer);
    if (!after)
        return support::failure(after.error());
    return changes_between(*before, *after);
}

}  // namespace desk::team
