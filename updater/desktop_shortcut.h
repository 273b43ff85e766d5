#pragma once
// The desktop shortcut of the installed program: on Linux a ".desktop"
// launcher in the user's desktop folder, named after the product.
#include <string>

namespace updater {

// TARNWICK_DESKTOP_DIR when set, else the XDG desktop folder.
std::string desktop_folder();

// Writes "<desktop_dir>/<name>.desktop" starting `target` in its own folder,
// with `icon_path` as its icon when not empty; an existing launcher of that
// name is replaced. `name` and paths are UTF-8. Returns the launcher's path,
// or empty on failure (nothing is reported to the user).
std::string make_desktop_shortcut(const std::string& name, const std::string& target, const std::string& icon_path,
                                  const std::string& desktop_dir);

}  // namespace updater
