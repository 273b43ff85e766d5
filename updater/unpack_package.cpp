#include "updater/unpack_package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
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
    zip_uint64_t size;    // unpacked size as the archive declares it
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
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return false;
        entries.push_back({i, clean, directory, mode, directory ? 0 : st.size});
    }
    return true;
}

// Programs are told by their first bytes when the archive carries no modes.
bool looks_like_program(const char* data, std::size_t n)
{
    return (n >= 4 && std::memcmp(data, "\x7f" "ELF", 4) == 0) || (n >= 2 && data[0] == '#' && data[1] == '!');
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
    bool program = false;
    zip_uint64_t written = 0;
    while (ok) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (written == 0)
            program = looks_like_program(buffer, static_cast<std::size_t>(n));
        written += static_cast<zip_uint64_t>(n);
        if (written > entry.size) {
            ok = false;   // more than the archive declared: the size check would not hold
            break;
        }
        out.write(buffer, n);
        ok = static_cast<bool>(out);
    }
    zip_fclose(file);
    out.close();
    if (!ok || out.fail())
        return false;
    unsigned mode;
    if (entry.mode != 0)
        mode = (entry.mode & 0755) | 0600;
    else
        mode = program ? 0755 : 0644;   // a package made without Unix modes
    if (is_delivered_program(entry.name))
        mode |= 0755;
    ::chmod(target.c_str(), mode);   // a file system without modes keeps its own
    return true;
}

// The folders from root to root/relative, both ends left out, outermost first.
std::vector<fs::path> folders_on_the_way(const fs::path& root, const fs::path& relative)
{
    std::vector<fs::path> folders;
    fs::path at = root;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        if (std::next(it) == relative.end())
            break;
        at /= *it;
        folders.push_back(at);
    }
    return folders;
}

// True when some existing folder on the way from root to target (exclusive)
// is a link or not a folder: moving there could leave the run directory.
bool blocked(const fs::path& root, const fs::path& relative)
{
    for (const fs::path& at : folders_on_the_way(root, relative)) {
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found)
            return false;   // the rest will be made fresh
        if (st.type() != fs::file_type::directory)
            return true;
    }
    return false;
}

// A file moved into the installation, and where the file it replaced waits.
struct Moved {
    fs::path target;
    fs::path backup;   // empty when nothing was there
};

// Takes out what was moved in, puts the backups back, and removes the
// folders the moves made, newest first.
void roll_back(const std::vector<Moved>& moved, const std::vector<fs::path>& made)
{
    std::error_code ec;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        if (it->backup.empty())
            fs::remove(it->target, ec);
        else
            fs::rename(it->backup, it->target, ec);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        fs::remove(*it, ec);   // only when empty
}

// Makes the folders on the way to `relative` that are not there yet,
// recording each in `made`.
bool make_parents(const fs::path& root, const fs::path& relative, std::vector<fs::path>& made)
{
    for (const fs::path& at : folders_on_the_way(root, relative)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(at, ec)))
            continue;
        if (!fs::create_directory(at, ec) || ec)
            return false;
        made.push_back(at);
    }
    return true;
}

// Moves the staged files over the installation in archive order. Each file
// it replaces goes to `backups` first; when any move fails everything done so
// far is undone and the installation is as it was.
bool move_over(const fs::path& staging, const fs::path& root, const fs::path& backups,
               const std::vector<Entry>& entries, std::vector<std::string>* installed)
{
    std::vector<Moved> moved;
    std::vector<fs::path> made;
    std::set<std::string> seen;
    std::error_code ec;
    fs::remove_all(backups, ec);
    if (!fs::create_directory(backups, ec) || ec)
        return false;
    bool ok = true;
    for (const auto& entry : entries) {
        if (entry.directory || !seen.insert(entry.name).second)
            continue;
        const fs::path relative(entry.name);
        const fs::path target = root / relative;
        const auto st = fs::symlink_status(target, ec);
        if (blocked(root, relative) || st.type() == fs::file_type::directory || !make_parents(root, relative, made)) {
            ok = false;
            break;
        }
        Moved move{target, {}};
        if (fs::exists(st)) {
            move.backup = backups / relative;
            fs::create_directories(move.backup.parent_path(), ec);
            // rename moves a file or a link of that name, never writes through it
            fs::rename(target, move.backup, ec);
            if (ec) {
                ok = false;
                break;
            }
        }
        fs::rename(staging / relative, target, ec);
        if (ec) {
            if (!move.backup.empty())
                fs::rename(move.backup, target, ec);
            ok = false;
            break;
        }
        moved.push_back(move);
    }
    if (!ok) {
        roll_back(moved, made);
        fs::remove_all(backups, ec);
        return false;
    }
    fs::remove_all(backups, ec);
    if (installed)
        for (const auto& m : moved)
            installed->push_back(fs::relative(m.target, root).generic_string());
    return true;
}

}  // namespace

std::uint64_t package_bound(const UnpackLimits& limits, const std::string& dir)
{
    std::uint64_t free_space = 0;
    if (limits.free_space) {
        free_space = *limits.free_space;
    } else {
        std::error_code ec;
        const auto space = fs::space(dir.empty() ? fs::path(".") : fs::path(dir), ec);
        free_space = ec ? 0 : space.available;
    }
    return std::min<std::uint64_t>(limits.max_total, free_space);
}

bool is_delivered_program(const std::string& entry_name)
{
    return entry_name == "Quillan" || entry_name == "Brevmo";
}

UnpackResult unpack_package(const std::string& zip_path, const std::string& run_dir, const UnpackLimits& limits,
                            std::vector<std::string>* installed)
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
    std::error_code ec;
    // The whole unpacked size, as declared, before anything is written.
    zip_uint64_t total = 0;
    for (const auto& entry : entries)
        total = entry.size > std::numeric_limits<zip_uint64_t>::max() - total ? std::numeric_limits<zip_uint64_t>::max()
                                                                                : total + entry.size;
    if (total > package_bound(limits, run_dir)) {
        zip_discard(archive);
        return UnpackResult::too_large;
    }

    const fs::path staging = root / ".brevmo-staging";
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
        ok = move_over(staging, root, root / ".brevmo-backup", entries, installed);
    fs::remove_all(staging, ec);
    return ok ? UnpackResult::ok : UnpackResult::write_failed;
}

}  // namespace updater
