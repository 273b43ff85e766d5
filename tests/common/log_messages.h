#pragma once
// The messages of a page's activity log, without their time stamps, in
// UTF-8: what the scraper tests compare against the expected log lines.
#include <string>
#include <vector>

#include "desk/core/activity_log.h"
#include "desk/core/page_state.h"
#include "support/text.h"

namespace test_support {

// The batch tally a reader logs (UTF-8).
inline std::string tally(std::size_t read, std::size_t duplicates)
{
    return "本次共抓取数据【" + std::to_string(read) + "】重复数据【" + std::to_string(duplicates) + "】";
}

inline std::vector<std::string> log_messages(const desk::PageState& page)
{
    desk::flush_log();
    std::vector<std::string> out;
    const std::string text = support::toUtf8(page.logText());
    std::size_t from = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
        const std::string line = text.substr(from, end - from);
        const auto arrow = line.find(" ->");
        out.push_back(arrow == std::string::npos ? line : line.substr(arrow + 3));
        from = end + 2;
    }
    return out;
}

}  // namespace test_support
