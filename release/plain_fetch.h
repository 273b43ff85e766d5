#pragma once
// The plain whole-file GET used for icons and ad pictures: no extra headers,
// http or https only (certificates verified against support::caBundle()),
// the body of a 2xx answer or nothing.
#include <string>
#include <string_view>

namespace release {

std::string fetch_whole_file(std::string_view url);

}  // namespace release
