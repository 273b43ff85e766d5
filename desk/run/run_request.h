#pragma once
// What a run is asked to do. The window fills one from its controls, the
// command line from its arguments; a scraper reads nothing else.
//
// A front whose controls may change during a run gives live sources for
// them: the run reads through them at the moments it always has (the sort
// at every page load, the delay before every wait, the shop a captured
// response belongs to as it arrives). Without them the values are fixed.
#include <cstdint>
#include <functional>
#include <string>

#include "desk/core/page_state.h"

namespace desk {

struct RunRequest {
    enum class Kind { Keyword, Shop };

    Platform platform{};
    Kind kind = Kind::Keyword;
    // Shop runs: the shop id (or, where the platform takes one, an item or shop link, or the appUid).
    // Keyword runs: the words searched for. GBK, as the page's fields hold text.
    std::string target;
    std::int64_t delayMs = 0;
    int sort = 0;             // index into the platform's sort choices (shop runs of platforms with a sort box)
    long pageLimit = 0;       // result pages at most; 0: no limit (the front that sets it ends the run there)
    long long resumeRun = 0;  // the unfinished shop run this one continues, 0: none
    long resumePage = 1;      // the page that run reached (start_run fills it in from the store)
    std::string account;      // the login to use; empty: the platform's one profile (the only one yet)

    std::function<std::string()> liveTarget;
    std::function<std::int64_t()> liveDelay;
    std::function<int()> liveSort;
    // The run's pacing (start_run installs the platform's): the wait before
    // a step set to wait `delay`. Unset, the delay itself. Only the waits of
    // the run delay pass here; a scraper's fixed waits stay as they are.
    std::function<std::int64_t(std::int64_t delay)> paceWait;

    bool shop() const { return kind == Kind::Shop; }
    std::string targetNow() const { return liveTarget ? liveTarget() : target; }
    std::int64_t delay() const { return liveDelay ? liveDelay() : delayMs; }
    int sortNow() const { return liveSort ? liveSort() : sort; }
    std::int64_t waitFor(std::int64_t delay) const { return paceWait ? paceWait(delay) : delay; }
};

}  // namespace desk
