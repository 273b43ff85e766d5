#include "updater/unpack_package.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace updater {
namespace {

struct Entry {
    zip_uint64_t index;
    std::string name;     // with "/" separators, no leading "./"
    bool directory;
    unsigned mode;        // permission bits from the archive, 0 when unknown
};

// Splits on both separators (Windows-made archives use "\").
std::vector<std::string> parts(const std::string& name)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

bool read_entries(zip_t* archive, std::vector<Entry>& entries)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return false;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (!raw || !*raw)
            return false;
        const std::string name(raw);
        if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':'))
            return false;   // absolute or drive-letter names
        std::string clean;
        const auto pieces = parts(name);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const auto& piece = pieces[p];
            if (piece == "..")
                return false;
            if (piece.empty() || piece == ".")
                continue;   // "a//b", "./a", the trailing "/" of a folder
            if (piece.find('\0') != std::string::npos)
                return false;
            clean += (clean.empty() ? "" : "/") + piece;
        }
        const bool directory = name.back() == '/' || name.back() == '\\';
        if (clean.empty()) {
            if (directory)
                continue;   // "./"
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        unsigned mode = 0;
        if (zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const unsigned unix_mode = attributes >> 16;
            const unsigned type = unix_mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return false;   // links, devices, pipes
            mode = unix_mode & 0777;
        }
        entries.push_back({i, clean, directory, mode});
    }
    return true;
}

bool extract(zip_t* archive, const Entry& entry, const fs::path& target)
{
    std::error_code ec;
    if (entry.directory) {
        fs::create_directories(target, ec);
        return !ec;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return false;
    zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
    if (!file)
        return false;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    char buffer[64 * 1024];
    bool ok = static_cast<bool>(out);
    while (ok) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        out.write(buffer, n);
        ok = static_cast<bool>(out);
    }
    zip_fclose(file);
    out.close();
    if (ok && entry.mode != 0)
        ::chmod(target.c_str(), (entry.mode & 0755) | 0600);
    return ok && !out.fail();
}

// True when some existing folder on the way from root to target (exclusive)
// is a link or not a folder: moving there could leave the run directory.
bool blocked(const fs::path& root, const fs::path& relative)
{
    fs::path at = root;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        if (std::next(it) == relative.end())
            break;
        at /= *it;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found)
            return false;   // the rest will be made fresh
        if (st.type() != fs::file_type::directory)
            return true;
    }
    return false;
}

bool move_over(const fs::path& staging, const fs::path& root)
{
    bool all = true;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const fs::path relative = fs::relative(it->path(), staging, ec);
        if (ec || relative.empty()) {
            all = false;
            continue;
        }
        const fs::path target = root / relative;
        if (blocked(root, relative) || fs::is_directory(fs::symlink_status(target, ec))) {
            all = false;
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        // rename replaces a file or a link of that name, never writes through it
        fs::rename(it->path(), target, ec);
        if (ec)
            all = false;
    }
    return all && !ec;
}

}  // namespace

UnpackResult unpack_package(const std::string& zip_path, const std::string& run_dir)
{
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return UnpackResult::unreadable;
    std::vector<Entry> entries;
    if (!read_entries(archive, entries)) {
        zip_discard(archive);
        return UnpackResult::unsafe_entry;
    }

    const fs::path root(run_dir);
    const fs::path staging = root / ".brevmo-staging";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directory(staging, ec);
    bool ok = !ec;
    for (const auto& entry : entries) {
        if (!ok)
            break;
        ok = extract(archive, entry, staging / entry.name);
    }
    zip_discard(archive);
    if (ok)
        ok = move_over(staging, root);
    fs::remove_all(staging, ec);
    return ok ? UnpackResult::ok : UnpackResult::write_failed;
}

}  // namespace updater
