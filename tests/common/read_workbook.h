#pragma once
// A workbook as an independent reader (tests/export/read_xlsx.py) sees
// it: the sheets and their cells as JSON. Needs TARNWICK_READ_XLSX defined
// to the script's path; a file it cannot read gives a discarded value.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace test_support {

inline nlohmann::json readWorkbook(const std::filesystem::path& path)
{
    const std::string command = std::string("python3 ") + TARNWICK_READ_XLSX + " '" + path.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace test_support
