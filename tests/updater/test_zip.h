#pragma once
// Small ZIP archives made at test time with libzip.
#include <zip.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace testzip {

struct Entry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;  // Unix type and permission bits
};

// `windows`: made as a Windows tool makes it, with MS-DOS attributes and no
// Unix modes (the entries' modes are ignored). `store`: no compression.
inline bool write_zip(const std::string& path, const std::vector<Entry>& entries, bool windows = false,
                      bool store = false)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& e : entries) {
        zip_int64_t index;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // zip_source_buffer keeps a pointer: the strings live until zip_close
            zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            index = source ? zip_file_add(archive, e.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW) : -1;
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        const bool folder = !e.name.empty() && e.name.back() == '/';
        if (windows)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS,
                                             folder ? 0x10 : 0x20);  // directory / archive bit
        else
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(e.mode) << 16);
        if (store && !folder)
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    return zip_close(archive) == 0;
}

}  // namespace testzip

namespace testzip {

// Rewrites the unpacked size of every entry, in the local headers and the
// central directory, as a broken or hostile package might declare it.
inline void declare_size(std::string& zip, std::uint32_t size)
{
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
        put(at + 22);
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
        put(at + 24);
}

}  // namespace testzip
