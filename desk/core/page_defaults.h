#pragma once
// The texts and states the platform pages start with, put into the page
// states before any widget exists (the window then shows them).
#include <string>
#include <vector>

#include "desk/core/desk_state.h"

namespace desk {

// The sort choices of the JD shop run: item text (UTF-8) and the number it carries.
struct JdSortChoice {
    const char* text;
    int number;
};
const std::vector<JdSortChoice>& jd_sort_choices();
inline constexpr const char* kJdSortBox = "组合框_搜索筛选_京东";

void init_page_defaults(PageState& page);
void init_page_defaults(DeskState& desk);

}  // namespace desk
