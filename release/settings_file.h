#pragma once
// The settings file "\Quillan_Align.ini" in the run directory: a Windows INI
// file in GBK. Only one key is used; writing it keeps every other byte of the
// file as it was.
#include <string>
#include <string_view>

namespace release {

// Section and key of the account value, as GBK bytes.
std::string settings_section();
std::string settings_key();

// A path literal such as "\Quillan_Align.ini" or "\4183\cookie.txt" under the
// run directory, with the backslashes turned into this system's separator.
std::string run_path(std::string_view run_dir, std::string_view literal);

// "<run_dir>/Quillan_Align.ini".
std::string settings_path(std::string_view run_dir);

// The value of `key` in `[section]`, trimmed; empty when the file, the
// section or the key is missing. Names match ignoring ASCII letter case.
std::string read_ini_value(const std::string& path, std::string_view section, std::string_view key);

// Sets `key` in `[section]` to `value`, creating the file, the section or the
// key as needed. Other lines keep their bytes and line endings. The file is
// replaced atomically, so a failed write leaves the old one intact.
bool write_ini_value(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

// The account value the desk sends to the release server.
std::string read_account(std::string_view run_dir);
bool write_account(std::string_view run_dir, std::string_view value);

// The account value the updater always writes.
inline constexpr std::string_view updater_account = "quobra07";

}  // namespace release
