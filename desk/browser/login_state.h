#pragma once
// The platform browsers and the login state kept for them: the browser
// lookup on entering a page, the login / logout buttons and the cookie files.
// Button handlers run on the window's thread and only touch page states, the
// browser module and files, so they need no widget.
#include <string>

#include "desk/core/desk_state.h"

namespace desk {

// Names of the login controls (design names, UTF-8).
inline constexpr const char* kPddLoginButton = "按钮_登录或退出";
inline constexpr const char* kPddRestoreButton = "按钮_本地登录";
inline constexpr const char* kTaobaoLoginButton = "按钮_登录或退出_淘宝";
inline constexpr const char* kTaobaoHomeButton = "按钮_淘宝首页";
inline constexpr const char* k1688LoginButton = "按钮_登录或退出_1688";

// The platform's browser := the browser in the container's first child window.
void resolve_platform_browser(DeskState& desk, Platform platform, WindowHandle container);

// After "进入采集" switched to `entered`: looks up that platform's browser
// (not JD's), then JD's once for the life of the program.
void lookup_on_enter(DeskState& desk, Platform entered, const WindowHandle containers[4]);

// File paths under the run directory.
std::string pdd_cookie_path(const DeskState& desk);
std::string a1688_cookie_path(const DeskState& desk);

// Writes bytes as they are (creating the data folder), readable and writable
// by the owner only: the file holds login cookies. The bytes go to a
// temporary file renamed over the target, so a failed write leaves the old
// file whole. False when it failed.
bool write_cookie_file(const std::string& path, const std::string& bytes);
std::string read_cookie_file(const std::string& path);  // missing file: empty
// A cookie text that holds no cookie at all: empty, blank or "[]".
bool holds_no_cookie(const std::string& text);

void pdd_login_or_logout(DeskState& desk);
void restore_pdd_login(DeskState& desk);
void save_pdd_login(DeskState& desk);  // blocks on the cookie store: run it on a worker
void taobao_login(DeskState& desk);
void taobao_home_page(DeskState& desk);
void a1688_login_or_logout(DeskState& desk);

}  // namespace desk
