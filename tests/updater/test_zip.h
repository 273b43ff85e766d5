#pragma once
// Small ZIP archives made at test time with libzip.
#include <zip.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace testzip {

struct Entry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;   // Unix type and permission bits
};

inline bool write_zip(const std::string& path, const std::vector<Entry>& entries)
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
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
    }
    return zip_close(archive) == 0;
}

}  // namespace testzip
