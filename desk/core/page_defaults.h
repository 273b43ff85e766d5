#pragma once
// The texts and states the platform pages start with, put into the page
// states before any widget exists (the window then shows them). Each
// platform's defaults are in its descriptor.
#include "desk/core/desk_state.h"

namespace desk {

void init_page_defaults(PageState& page);
void init_page_defaults(DeskState& desk);

}  // namespace desk
