#pragma once
// The platform browsers and the login state kept for them: the browser
// lookup on entering a page and the cookie files. Each platform's login
// buttons are in its folder (desk/platforms); their handlers run on the
// window's thread and only touch page states, the browser module and files,
// so they need no widget.
#include <span>
#include <string>

#include "desk/core/desk_state.h"

namespace desk {

// The platform's browser := the browser in the container's first child window.
void resolve_platform_browser(DeskState& desk, Platform platform, WindowHandle container);

// After "进入采集" switched to `entered`: looks up that platform's browser
// (unless it is one looked up once), then, once for the life of the
// program, the browsers of the platforms looked up once. `containers` is
// indexed by Platform.
void lookup_on_enter(DeskState& desk, Platform entered, std::span<const WindowHandle> containers);

// The data folder under the run directory (profiles and cookie files).
std::string data_folder(const DeskState& desk);

// Writes bytes as they are (creating the data folder), readable and writable
// by the owner only: the file holds login cookies. The bytes go to a
// temporary file renamed over the target, so a failed write leaves the old
// file whole. False when it failed.
bool write_cookie_file(const std::string& path, const std::string& bytes);
std::string read_cookie_file(const std::string& path);  // missing file: empty
// A cookie text that holds no cookie at all: empty, blank or "[]".
bool holds_no_cookie(const std::string& text);

}  // namespace desk
