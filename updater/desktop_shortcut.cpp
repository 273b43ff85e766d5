#include "updater/desktop_shortcut.h"

#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace updater {
namespace {

// A value on one line of the launcher: no line breaks or control bytes.
std::string one_line(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    return out;
}

// Quoting of the Exec key: the path in double quotes with ", `, $ and \
// escaped, and % doubled so it is no field code.
std::string exec_quoted(const std::string& path)
{
    std::string inner;
    for (char c : one_line(path)) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        if (c == '%')
            inner += '%';
        inner += c;
    }
    // The desktop file format escapes the backslashes once more.
    std::string out = "\"";
    for (char c : inner) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string string_value(const std::string& text)
{
    std::string out;
    for (char c : one_line(text)) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string desktop_folder()
{
    if (const char* dir = std::getenv("TARNWICK_DESKTOP_DIR"); dir && *dir)
        return dir;
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}

std::string make_desktop_shortcut(const std::string& name, const std::string& target, const std::string& icon_path,
                                  const std::string& desktop_dir)
{
    if (name.empty() || desktop_dir.empty() || name.find('/') != std::string::npos)
        return {};
    const fs::path target_path(target);
    if (!target_path.has_parent_path())
        return {};
    const fs::path launcher = fs::path(desktop_dir) / (name + ".desktop");
    std::error_code ec;
    fs::create_directories(desktop_dir, ec);
    fs::remove(launcher, ec);

    std::ofstream out(launcher, std::ios::binary | std::ios::trunc);
    if (!out)
        return {};
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << string_value(name) << "\n"
        << "Exec=" << exec_quoted(target) << "\n"
        << "Path=" << string_value(target_path.parent_path().string()) << "\n";
    if (!icon_path.empty())
        out << "Icon=" << string_value(icon_path) << "\n";
    out << "Terminal=false\n";
    out.close();
    if (out.fail())
        return {};
    // Desktops start only launchers marked executable.
    fs::permissions(launcher,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    return launcher.string();
}

}  // namespace updater
