/*
 * Copies each platform's default control texts, converted to GBK, and enabled flags from its
 * descriptor into a page state, or into every page of a desk.
 */
#include "desk/core/page_defaults.h"

#include "desk/core/platform_info.h"
#include "support/text.h"

namespace desk {

void init_page_defaults(PageState& page)
{
    for (const auto& d : platform_info(page.platform()).pageDefaults()) {
        page.setText(d.control, support::toGbk(d.text));
        page.setEnabled(d.control, d.enabled);
    }
}

void init_page_defaults(DeskState& desk)
{
    for (auto& p : desk.platforms)
        init_page_defaults(p.page);
}

}  // namespace desk
