#include "updater/unpack_package.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <set>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace updater {
namespace {

// All in the run directory.
constexpr const char* staging_name = ".brevmo-staging";  // the package unpacked, before it is moved over
constexpr const char* backup_name = ".brevmo-backup";    // the files it replaces, until all are in place
// There from just before the first file is moved until the last one is in
// place; it lists the moves, so that they can be undone after a kill.
constexpr const char* journal_name = ".brevmo-replacing";
constexpr const char* journal_draft_name = ".brevmo-replacing.new";
constexpr std::string_view journal_heading = "brevmo-replacing 1";

struct Entry {
    zip_uint64_t index;
    std::string name;  // with "/" separators, no leading "./"
    bool directory;
    unsigned mode;      // permission bits from the archive, 0 when unknown
    zip_uint64_t size;  // unpacked size as the archive declares it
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
            return false;  // absolute or drive-letter names
        std::string clean;
        const auto pieces = parts(name);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const auto& piece = pieces[p];
            if (piece == "..")
                return false;
            if (piece.empty() || piece == ".")
                continue;  // "a//b", "./a", the trailing "/" of a folder
            if (piece.find('\0') != std::string::npos)
                return false;
            clean += (clean.empty() ? "" : "/") + piece;
        }
        const bool directory = name.back() == '/' || name.back() == '\\';
        if (clean.empty()) {
            if (directory)
                continue;  // "./"
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        unsigned mode = 0;
        if (zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const unsigned unix_mode = attributes >> 16;
            const unsigned type = unix_mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return false;  // links, devices, pipes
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
    return (n >= 4 && std::memcmp(data,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
           (n >= 2 && data[0] == '#' && data[1] == '!');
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
            ok = false;  // more than the archive declared: the size check would not hold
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
        mode = program ? 0755 : 0644;  // a package made without Unix modes
    if (is_delivered_program(entry.name))
        mode |= 0755;
    ::chmod(target.c_str(), mode);  // a file system without modes keeps its own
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
            return false;  // the rest will be made fresh
        if (st.type() != fs::file_type::directory)
            return true;
    }
    return false;
}

// Makes the folders on the way to `relative` that are not there yet.
bool make_parents(const fs::path& root, const fs::path& relative)
{
    for (const fs::path& at : folders_on_the_way(root, relative)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(at, ec)))
            continue;
        if (!fs::create_directory(at, ec) || ec)
            return false;
    }
    return true;
}

// What replacing the installation does, written down before the first file
// is moved, so that a replacement cut short (the updater killed) can be
// undone at the next start.
struct Plan {
    struct File {
        std::string name;  // relative, "/"-separated
        bool replaces;     // a file (or link) of that name was there
    };
    std::vector<std::string> folders;  // folders the moves will make, outermost first
    std::vector<File> files;           // in the order they are moved
};

Plan make_plan(const fs::path& root, const std::vector<Entry>& entries)
{
    Plan plan;
    std::set<std::string> seen;
    std::set<std::string> folders;
    std::error_code ec;
    for (const auto& entry : entries) {
        if (entry.directory || !seen.insert(entry.name).second)
            continue;
        const fs::path relative(entry.name);
        fs::path folder;
        for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end(); ++it) {
            folder /= *it;
            if (!fs::exists(fs::symlink_status(root / folder, ec)) && folders.insert(folder.generic_string()).second)
                plan.folders.push_back(folder.generic_string());
        }
        plan.files.push_back({entry.name, fs::exists(fs::symlink_status(root / relative, ec))});
    }
    return plan;
}

// Journal lines hold one name each: the characters that would end a line
// are written as escapes.
std::string escaped(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool unescaped(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else if (text[i] == 'r')
            out += '\r';
        else
            return false;
    }
    return true;
}

// A name as the journal may hold it: relative, inside the run directory.
bool plain_relative(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string piece = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

void sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Written whole under a draft name and then renamed, so a journal that is
// there is always complete.
bool write_journal(const fs::path& root, const Plan& plan)
{
    std::string text = std::string(journal_heading) + "\n";
    for (const auto& folder : plan.folders)
        text += "folder " + escaped(folder) + "\n";
    for (const auto& file : plan.files)
        text += (file.replaces ? "replace " : "add ") + escaped(file.name) + "\n";
    text += "end\n";
    const fs::path draft = root / journal_draft_name;
    std::error_code ec;
    fs::remove(draft, ec);
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        fs::rename(draft, root / journal_name, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(draft, ec);
        return false;
    }
    sync_folder(root);
    return true;
}

bool read_journal(const fs::path& path, Plan& plan)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    plan = {};
    std::size_t pos = 0;
    bool first = true, ended = false;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string::npos || ended)
            return false;  // cut off, or something after its end
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != journal_heading)
                return false;
            first = false;
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return false;
        const std::string_view kind = line.substr(0, space);
        std::string name;
        if (!unescaped(line.substr(space + 1), name) || !plain_relative(name))
            return false;
        if (kind == "folder")
            plan.folders.push_back(name);
        else if (kind == "replace" || kind == "add")
            plan.files.push_back({name, kind == "replace"});
        else
            return false;
    }
    return ended;
}

// Puts the installation back as the plan found it: each replaced file back
// from the backups, each added file and each made folder taken out, newest
// first, never through a link. It can run again after being cut short
// itself. False when a file could not be put back.
bool undo(const fs::path& root, const Plan& plan, const UnpackCheckpoint& checkpoint)
{
    const fs::path backups = root / backup_name;
    bool ok = true;
    std::error_code ec;
    for (auto it = plan.files.rbegin(); it != plan.files.rend(); ++it) {
        const fs::path relative(it->name);
        if (blocked(root, relative))
            continue;
        const fs::path target = root / relative;
        if (it->replaces) {
            const fs::path backup = backups / relative;
            if (fs::exists(fs::symlink_status(backup, ec))) {
                fs::rename(backup, target, ec);
                ok = ok && !ec;
            }
        } else {
            const auto st = fs::symlink_status(target, ec);
            if (fs::exists(st) && st.type() != fs::file_type::directory) {
                fs::remove(target, ec);
                ok = ok && !ec;
            }
        }
        if (checkpoint)
            checkpoint();
    }
    for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) {
        const fs::path relative(*it);
        if (!blocked(root, relative) && fs::symlink_status(root / relative, ec).type() == fs::file_type::directory)
            fs::remove(root / relative, ec);  // only when empty
    }
    return ok;
}

// Without a readable journal: every file the backups hold goes back (files
// the package added stay).
bool restore_backups(const fs::path& root)
{
    const fs::path backups = root / backup_name;
    std::error_code ec;
    if (fs::symlink_status(backups, ec).type() != fs::file_type::directory)
        return true;
    std::vector<fs::path> held;
    for (auto it = fs::recursive_directory_iterator(backups, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->symlink_status(ec).type() != fs::file_type::directory)
            held.push_back(it->path().lexically_relative(backups));
    bool ok = !ec;
    for (const auto& relative : held) {
        const fs::path target = root / relative;
        if (blocked(root, relative) || fs::symlink_status(target, ec).type() == fs::file_type::directory ||
            !make_parents(root, relative)) {
            ok = false;
            continue;
        }
        fs::rename(backups / relative, target, ec);
        ok = ok && !ec;
    }
    return ok;
}

// Moves the staged files over the installation in archive order. Each file
// it replaces goes to the backups first; the journal lists the moves until
// all are done. When a move fails everything done so far is undone and the
// installation is as it was.
bool move_over(const fs::path& staging, const fs::path& root, const std::vector<Entry>& entries,
               std::vector<std::string>* installed, const UnpackCheckpoint& checkpoint)
{
    const fs::path backups = root / backup_name;
    std::error_code ec;
    fs::remove_all(backups, ec);
    const Plan plan = make_plan(root, entries);
    if (!write_journal(root, plan))
        return false;
    bool ok = fs::create_directory(backups, ec) && !ec;
    for (const auto& file : plan.files) {
        if (!ok)
            break;
        const fs::path relative(file.name);
        const fs::path target = root / relative;
        const auto st = fs::symlink_status(target, ec);
        // Not as planned (a file came or went since) is not replaced blindly.
        if (fs::exists(st) != file.replaces || blocked(root, relative) || st.type() == fs::file_type::directory ||
            !make_parents(root, relative)) {
            ok = false;
            break;
        }
        if (file.replaces) {
            const fs::path backup = backups / relative;
            fs::create_directories(backup.parent_path(), ec);
            // rename moves a file or a link of that name, never writes through it
            fs::rename(target, backup, ec);
            if (ec) {
                ok = false;
                break;
            }
        }
        fs::rename(staging / relative, target, ec);
        ok = !ec;
        if (checkpoint)
            checkpoint();
    }
    if (ok) {
        // Done once the journal is gone: from then on a restart keeps the new files.
        fs::remove(root / journal_name, ec);
        if (!ec) {
            sync_folder(root);
            if (checkpoint)
                checkpoint();
            fs::remove_all(backups, ec);
            if (installed)
                for (const auto& file : plan.files)
                    installed->push_back(file.name);
            return true;
        }
    }
    // When something cannot be put back, the backups and the journal stay
    // for the next start to try again.
    if (undo(root, plan, checkpoint)) {
        fs::remove_all(backups, ec);
        fs::remove(root / journal_name, ec);
    }
    return false;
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

bool is_delivered_program(const std::string& entry_name) { return entry_name == "Quillan" || entry_name == "Brevmo"; }

support::Result<void> unpack_package(const std::string& zip_path, const std::string& run_dir,
                                     const UnpackLimits& limits, std::vector<std::string>* installed,
                                     const UnpackCheckpoint& checkpoint)
{
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return support::failure(unpack_unreadable);
    std::vector<Entry> entries;
    if (!read_entries(archive, entries)) {
        zip_discard(archive);
        return support::failure(unpack_unsafe_entry);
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
        return support::failure(unpack_too_large);
    }

    // A replacement that could not be undone yet keeps its backups: nothing
    // goes over them until the next start has put them back.
    if (fs::exists(fs::symlink_status(root / journal_name, ec))) {
        zip_discard(archive);
        return support::failure(unpack_write_failed);
    }

    const fs::path staging = root / staging_name;
    fs::remove_all(staging, ec);
    fs::create_directory(staging, ec);
    bool ok = !ec;
    for (const auto& entry : entries) {
        if (!ok)
            break;
        ok = extract(archive, entry, staging / entry.name);
        if (checkpoint)
            checkpoint();
    }
    zip_discard(archive);
    if (ok)
        ok = move_over(staging, root, entries, installed, checkpoint);
    fs::remove_all(staging, ec);
    if (!ok)
        return support::failure(unpack_write_failed);
    return support::ok();
}

void recover_interrupted_unpack(const std::string& run_dir)
{
    const fs::path root(run_dir);
    const fs::path journal = root / journal_name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(journal, ec))) {
        // Cut short while replacing: the installation goes back as it was.
        Plan plan;
        if (read_journal(journal, plan) ? undo(root, plan, {}) : restore_backups(root)) {
            fs::remove_all(root / backup_name, ec);
            fs::remove(journal, ec);
        }
    } else {
        // Nothing was moved yet, or every file was in place: the backups are
        // of no more use.
        fs::remove_all(root / backup_name, ec);
    }
    fs::remove(root / journal_draft_name, ec);
    fs::remove_all(root / staging_name, ec);
}

}  // namespace updater
