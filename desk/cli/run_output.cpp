#include "desk/cli/run_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "desk/export/csv_export.h"
#include "desk/scraping/product_table.h"
#include "support/text.h"

namespace desk::cli {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string tempPathFor(const std::string& path)
{
    static std::atomic<unsigned> serial{0};
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool startsWithBom(std::string_view bytes) { return bytes.substr(0, kBom.size()) == kBom; }

// The first line, without its line end.
std::string_view firstLine(std::string_view bytes)
{
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

const char* encodingName(bool bom) { return bom ? "UTF-8 with BOM" : "GBK"; }

// A title line for a message: UTF-8, and short even when the file is no CSV at all.
std::string shownLine(std::string_view line, bool utf8)
{
    constexpr std::size_t limit = 200;
    std::string text = utf8 ? std::string(line.substr(0, limit)) : support::toUtf8(line.substr(0, limit));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return line.size() > limit ? text + "..." : text;
}

}  // namespace

std::optional<OutputFormat> output_format_for(const std::string& path) { return export_format_for_path(path); }

std::unordered_set<std::string> csv_links(const std::string& bytes)
{
    std::unordered_set<std::string> links;
    std::size_t i = 0;
    bool titleLine = true;
    while (i < bytes.size()) {
        // One record: fields up to an unquoted line end.
        int column = 0;
        std::string field;
        bool endOfRecord = false;
        while (!endOfRecord) {
            field.clear();
            if (i < bytes.size() && bytes[i] == '"') {
                ++i;
                while (i < bytes.size()) {
                    if (bytes[i] == '"') {
                        if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                            field.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field.push_back(bytes[i++]);
                }
            }
            while (i < bytes.size() && bytes[i] != ',' && bytes[i] != '\r' && bytes[i] != '\n')
                field.push_back(bytes[i++]);
            if (column == 1 && !titleLine && !field.empty())
                links.insert(field);
            ++column;
            if (i >= bytes.size()) {
                endOfRecord = true;
            } else if (bytes[i] == ',') {
                ++i;
            } else {
                if (bytes[i] == '\r')
                    ++i;
                if (i < bytes.size() && bytes[i] == '\n')
                    ++i;
                endOfRecord = true;
            }
        }
        titleLine = false;
    }
    return links;
}

RunOutput::RunOutput(std::string path, OutputFormat format, Platform platform, bool append)
    : path_(std::move(path)), format_(format), platform_(platform), append_(append)
{}

support::Result<void> RunOutput::open()
{
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return support::failure(path_ + ": is a folder");
    }
    if (append_ && exists) {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            return support::failure(systemError(path_));
        }
        kept_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The folder must take a new file (the temporary one written at each checkpoint).
    const std::string probe = tempPathFor(path_);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return support::failure(systemError(path_ + " (folder " + folderOf(path_) + ")"));
    }
    ::close(fd);
    ::unlink(probe.c_str());
    if (!kept_.empty()) {
        if (auto layout = keepsLayout(); !layout)
            return layout;
        if (!kept_.empty()) {
            // The rows' links are UTF-8; a GBK file's are read as UTF-8 too.
            const bool bom = startsWithBom(kept_);
            for (const std::string& link : csv_links(kept_.substr(bom ? kBom.size() : 0)))
                keptLinks_.insert(bom ? link : support::toUtf8(link));
        }
    }
    return {};
}

support::Result<void> RunOutput::keepsLayout()
{
    // What this run writes first: the writer's own title line, taken from
    // a file of no rows written beside the output.
    const std::string sample = tempPathFor(path_);
    const ExportResult result = export_rows(sample, format_, {ExportSheet{platform_, {}}});
    std::string ours;
    if (result.ok()) {
        std::ifstream in(sample, std::ios::binary);
        ours.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(sample.c_str());
    if (!result.ok()) {
        return support::failure(path_ + ": " + result.reasonUtf8);
    }
    const bool ourBom = startsWithBom(ours);
    const bool theirBom = startsWithBom(kept_);
    const std::string_view theirBody = std::string_view(kept_).substr(theirBom ? kBom.size() : 0);
    const std::string_view ourTitle = firstLine(std::string_view(ours).substr(ourBom ? kBom.size() : 0));
    const std::string_view theirTitle = firstLine(theirBody);
    // Lines of two encodings, or of two column sets, in one file could be
    // read by no one: such a file is left exactly as it is.
    if (ourBom != theirBom) {
        return support::failure(path_ + ": --append: the file is " + encodingName(theirBom) + ", this run writes " +
                                encodingName(ourBom) +
                                (theirBom ? " (give --utf8 to append to it)" : " (leave out --utf8 to append to it)"));
    }
    if (theirBody.empty()) {
        // Nothing but its byte-order mark (or nothing at all): written whole.
        kept_.clear();
        return {};
    }
    if (theirTitle != ourTitle) {
        return support::failure(path_ + ": --append: the file's columns are \"" + shownLine(theirTitle, theirBom) +
                                "\", this run writes \"" + shownLine(ourTitle, ourBom) + "\"");
    }
    return {};
}

support::Result<void> RunOutput::write(const ProductTable& table)
{
    auto rows = table.rows();
    if (kept_.empty()) {
        const ExportResult result = export_rows(path_, format_, {ExportSheet{platform_, std::move(rows)}});
        if (!result.ok()) {
            return support::failure(path_ + ": " + result.reasonUtf8);
        }
        rowsWritten_ = result.rowsWritten;
        return {};
    }

    // Appending: the file's own bytes, then the rows whose link it lacks,
    // written by the export writer and taken without its title line.
    std::vector<ProductRow> fresh;
    std::unordered_set<std::string> links = keptLinks_;
    for (auto& row : rows)
        if (links.insert(row[2]).second)
            fresh.push_back(std::move(row));
    std::string bytes = kept_;
    if (bytes.back() != '\n')
        bytes += "\r\n";
    if (!fresh.empty()) {
        const std::string part = tempPathFor(path_);
        const ExportResult result = export_rows(part, format_, {ExportSheet{platform_, fresh}});
        std::string written;
        if (result.ok()) {
            std::ifstream in(part, std::ios::binary);
            written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ::unlink(part.c_str());
        if (!result.ok()) {
            return support::failure(path_ + ": " + result.reasonUtf8);
        }
        const auto titleEnd = written.find('\n');
        if (titleEnd != std::string::npos)
            bytes += written.substr(titleEnd + 1);
    }
    // As the exports write: complete, on the disk, with the file's own mode.
    const ExportResult written = export_csv_bytes(path_, bytes, fresh.size());
    if (!written.ok()) {
        return support::failure(path_ + ": " + written.reasonUtf8);
    }
    rowsWritten_ = fresh.size();
    return {};
}

}  // namespace desk::cli
