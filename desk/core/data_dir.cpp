/*
 * Finds the running executable on each platform and builds the data directory path from the
 * command line and the environment. It works on path strings only and creates no folder.
 */
#include "desk/core/data_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace desk {

std::string program_path()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    // A result of 0 is a failure, and one that fills the buffer means the path was cut short; both
    // give an empty path.
    if (n == 0 || n >= std::size(buffer))
        return {};
    return std::filesystem::path(std::wstring(buffer, n)).string();
#else
    std::error_code ec;
    // Outside Windows the running file is read from the /proc/self/exe link; an error gives an
    // empty path.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
#endif
}

std::string program_folder()
{
    const std::string path = program_path();
    if (path.empty()) {
        std::error_code ec;
        return std::filesystem::current_path(ec).string();
    }
    return std::filesystem::path(path).parent_path().string();
}

namespace {

std::string withoutTrailingSlash(std::string dir)
{
    // Stops at one character, so a root "/" stays "/" instead of becoming empty.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

}  // namespace

std::string data_dir_from_arguments(int argc, char** argv)
{
    static constexpr const char* kOption = "--data-dir";
    const std::size_t optionLength = std::strlen(kOption);
    std::string found;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, kOption) == 0) {
            // A bare "--data-dir" as the last argument has no value and is ignored, which keeps
            // any earlier value.
            if (i + 1 < argc)
                found = argv[++i];
        } else if (std::strncmp(arg, kOption, optionLength) == 0 && arg[optionLength] == '=') {
            found = arg + optionLength + 1;
        }
    }
    return found;
}

std::string resolve_data_dir(const std::string& runDir, const std::string& fromCommandLine)
{
    if (!fromCommandLine.empty())
        return withoutTrailingSlash(fromCommandLine);
    // A variable set to an empty value counts as unset.
    if (const char* env = std::getenv("TARNWICK_DATA_DIR"); env && *env)
        return withoutTrailingSlash(env);
    return runDir;
}

}  // namespace desk
