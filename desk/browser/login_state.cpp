#include "desk/browser/login_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "desk/core/activity_log.h"
#include "support/text.h"

namespace desk {

namespace {

std::string gbk(const char* utf8) { return support::toGbk(utf8); }

}  // namespace

std::string data_folder(const DeskState& desk) { return desk.runDir + "/4183"; }

void resolve_platform_browser(DeskState& desk, Platform platform, WindowHandle container)
{
    WindowHandle host = desk.module && container ? desk.module->FirstChildWindow(container) : nullptr;
    BrowserRef browser = desk.module && host ? desk.module->BrowserFromWindow(host) : nullptr;
    const bool first = browser && desk.of(platform).browser() != browser;
    if (first && !browser->IsDrivable())
        log_line(desk.of(platform).page, gbk(kUndrivableBrowserLine));
    desk.of(platform).setBrowser(std::move(browser), host);
}

void lookup_on_enter(DeskState& desk, Platform entered, std::span<const WindowHandle> containers)
{
    if (!platform_info(entered).lookedUpOnce)
        resolve_platform_browser(desk, entered, containers[static_cast<std::size_t>(entered)]);
    for (const auto& info : platform_infos()) {
        if (!info.lookedUpOnce)
            continue;
        int expected = 0;
        if (desk.of(info.platform).looked_up.compare_exchange_strong(expected, 1))
            resolve_platform_browser(desk, info.platform, containers[static_cast<std::size_t>(info.platform)]);
    }
}

bool write_cookie_file(const std::string& path, const std::string& bytes)
{
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ::mkdir(path.substr(0, slash).c_str(), 0700);  // exists already: fine
    // Written beside the file and renamed over it, so the file holds either
    // the old text or the new one, never a part of either.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // owner only
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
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
    return bare.empty() || bare == "[]";
}

std::string read_cookie_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace desk
