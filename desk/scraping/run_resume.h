#pragma once
// Which stored run the page's form asks to continue.
#include <optional>

#include "desk/core/page_state.h"
#include "desk/store/store.h"

namespace desk {

struct DeskState;

// Resume. The last shop run of the target in the page's shop field, when
// the shop page is chosen and that run ended without finishing (stopped,
// verification, desk closed, crashed): start_run(..., its id) continues it.
std::optional<RunRecord> resumable_run(DeskState& desk, Platform platform);

}  // namespace desk
