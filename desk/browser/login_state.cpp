/*
 * Keeps login state for the desk's platforms. It finds each platform's browser in its container
 * window, saves and restores cookie text in files under the run directory, and toggles the login
 * buttons between logging in and logging out. Cookie files are written through a temporary file
 * and a rename, read whole, and treated as holding no cookie when they contain only whitespace or
 * "[]". The button's text decides which way a toggle goes, and the text is switched after the page
 * load is started.
 */
#include "desk/browser/login_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "desk/browser/endpoints.h"
#include "desk/core/activity_log.h"
#include "support/text.h"

namespace desk {

namespace {

std::string gbk(const char* utf8) { return support::toGbk(utf8); }

// Every cookie file lives in this one folder under runDir.
std::string dataFolder(const DeskState& desk) { return desk.runDir + "/4183"; }

}  // namespace

void resolve_platform_browser(DeskState& desk, Platform platform, WindowHandle container)
{
    // Each step needs the one before: no module or no container gives a null host, and no host
    // gives a null browser.
    WindowHandle host = desk.module && container ? desk.module->FirstChildWindow(container) : nullptr;
    BrowserRef browser = desk.module && host ? desk.module->BrowserFromWindow(host) : nullptr;
    // first is true only for a found browser that differs from the platform's current one, so the
    // undrivable line is logged once per new browser. A null browser still replaces the stored
    // one.
    const bool first = browser && desk.of(platform).browser() != browser;
    if (first && !browser->IsDrivable())
        log_line(desk.of(platform).page, gbk(kUndrivableBrowserLine));
    desk.of(platform).setBrowser(std::move(browser), host);
}

void lookup_on_enter(DeskState& desk, Platform entered, const WindowHandle containers[4])
{
    if (entered != Platform::Jd)
        resolve_platform_browser(desk, entered, containers[static_cast<int>(entered)]);
    int expected = 0;
    // Jd is resolved only by whichever call first moves the flag from 0 to 1; every later entry
    // skips it.
    if (desk.jd_looked_up.compare_exchange_strong(expected, 1))
        resolve_platform_browser(desk, Platform::Jd, containers[static_cast<int>(Platform::Jd)]);
}

std::string pdd_cookie_path(const DeskState& desk) { return dataFolder(desk) + "/cookie.txt"; }
std::string a1688_cookie_path(const DeskState& desk) { return dataFolder(desk) + "/cookie_1688.txt"; }

bool write_cookie_file(const std::string& path, const std::string& bytes)
{
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ::mkdir(path.substr(0, slash).c_str(), 0700);  // exists already: fine
    // Written beside the file and renamed over it, so the file holds either
    // the old text or the new one, never a part of either.
    std::string temp = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX of temp in place, so the later rename and unlink use the name
    // that was actually created.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // owner only
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    bool ok = true;
    // A short write continues from where it stopped; a return of 0 or less ends the loop as a
    // failure.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync and close run even after a failed write, so the descriptor is always closed. Any
    // failure removes the temporary file and leaves the old file untouched.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

bool holds_no_cookie(const std::string& text)
{
    std::string bare;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            bare += c;
    // For example, " [ ]\n" strips to "[]" and so counts as holding no cookie.
    return bare.empty() || bare == "[]";
}

std::string read_cookie_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // A missing file reads as empty text, which holds_no_cookie treats as holding no cookie.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void pdd_login_or_logout(DeskState& desk)
{
    PageState& page = desk.pdd().page;
    const std::string text = page.text(kPddLoginButton);
    // Button text other than these two labels does nothing.
    if (text == gbk("登录")) {
        loadUrl(desk.currentBrowser(), endpoints::pdd_login_page());
        page.setText(kPddLoginButton, gbk("退出登录"));
    } else if (text == gbk("退出登录")) {
        // Logging out writes an empty file, which restore_pdd_login then treats as holding no
        // cookie.
        write_cookie_file(pdd_cookie_path(desk), {});
        log_line(page, gbk("登录状态已清楚"));
        loadUrl(desk.currentBrowser(), endpoints::pdd_mobile_home_bare());
        page.setText(kPddLoginButton, gbk("登录"));
    }
}

void restore_pdd_login(DeskState& desk)
{
    const std::string text = read_cookie_file(pdd_cookie_path(desk));
    CookieStoreRef store = desk.currentCookieStore();
    // A file without a cookie restores nothing: no page is loaded for it.
    if (!holds_no_cookie(text) && store && store->SetCookieText(text)) {
        loadUrl(desk.currentBrowser(), endpoints::pdd_mobile_home());
        log_line(desk.pdd().page, gbk("本地登录成功"));
    } else {
        log_line(desk.pdd().page, gbk("本地登录失败"));
    }
}

void save_pdd_login(DeskState& desk)
{
    CookieStoreRef store = desk.currentCookieStore();
    // Empty text means the cookies could not be read (no browser, no answer,
    // a time-out): the login saved earlier stays as it is.
    const std::string text =
        store ? store->GetCookieText(endpoints::pdd_mobile_home()).value_or(std::string()) : std::string();
    // An empty optional from GetCookieText becomes empty text and takes the failure branch,
    // leaving the file as it was.
    if (text.empty() || !write_cookie_file(pdd_cookie_path(desk), text)) {
        log_line(desk.pdd().page, gbk("登录状态保存失败"));
        return;
    }
    log_line(desk.pdd().page, gbk("登录状态保存成功"));
}

// Taobao loads in its platform's own browser, while pdd and 1688 load in the current browser.
void taobao_login(DeskState& desk) { loadUrl(desk.taobao().browser(), endpoints::taobao_login_page()); }

void taobao_home_page(DeskState& desk) { loadUrl(desk.taobao().browser(), endpoints::taobao_home()); }

void a1688_login_or_logout(DeskState& desk)
{
    PageState& page = desk.a1688().page;
    // Any text other than this label counts as logged in, so the else branch logs out.
    if (page.text(k1688LoginButton) == gbk("用户登录")) {
        loadUrl(desk.currentBrowser(), endpoints::a1688_login_page());
        page.setText(k1688LoginButton, gbk("退出登录"));
    } else {
        write_cookie_file(a1688_cookie_path(desk), {});
        log_line(page, gbk("退出登录成功"));
        loadUrl(desk.currentBrowser(), endpoints::a1688_landing_page());
        page.setText(k1688LoginButton, gbk("用户登录"));
    }
}

}  // namespace desk
