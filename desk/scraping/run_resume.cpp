#include "desk/scraping/run_resume.h"

#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/run_control.h"
#include "support/text.h"

namespace desk {

std::optional<RunRecord> resumable_run(DeskState& desk, Platform platform)
{
    if (!desk.store || !desk.store->active())
        return std::nullopt;
    const PageState& page = desk.of(platform).page;
    const auto& n = run_control_names(platform);
    if (page.currentIndex(n.modeTab) != 1)
        return std::nullopt;
    auto last =
        desk.store->store()->lastRun(store_platform(platform), RunKind::Shop, support::toUtf8(page.text(n.shopField)));
    if (!last) {
        // Nothing to continue that can be read: the page starts a new run, and says why.
        log_line(desk.of(platform).page, support::toGbk("读取历史失败：" + last.error()));
        return std::nullopt;
    }
    // Only a run cut short is continued: an empty or short one reached its end.
    if (!*last)
        return std::nullopt;
    switch ((*last)->end) {
    case RunEnd::Running:
    case RunEnd::Finished:
    case RunEnd::Empty:
    case RunEnd::Short: return std::nullopt;
    default: break;
    }
    return *last;
}

}  // namespace desk
