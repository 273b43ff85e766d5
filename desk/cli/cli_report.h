#pragma once
// `Quillan report risk [--platform P [--account NAME]] [--days N] [--data-dir DIR]`: the
// verification meter of each platform, one line per platform, read from
// the store.
#include <QStringList>

#include <optional>
#include <string>

#include "desk/core/platform.h"
#include "desk/store/store.h"
#include "support/result.h"

namespace desk::cli {

struct RiskReportOptions {
    std::optional<Platform> platform;  // none: every platform
    int days = 30;
    std::string dataDir;  // empty: TARNWICK_DATA_DIR, else the program's folder
    std::string account;  // --account NAME (with --platform); empty: every account
    // The named account, once looked up in the account book; else every
    // account of the platform.
    AccountScope accounts = AccountScope::every();
};

// Reads `report risk ...` (arguments[0] is the program).
support::Result<RiskReportOptions> parse_risk_report_arguments(const QStringList& arguments);
std::string risk_report_usage();

// "platform=<name> runs=14 pages=420 verifications=3
// pages_per_verification=140 median_pages_before_first=150
// last=2026-12-13T09:31:00+08:00 pages_since_last=37"; a figure there is
// none of reads "-".
std::string risk_line(Platform platform, const RiskMeter& meter);

// The lines of the platforms asked for, from the store in `dataDir`, up to
// now (ms since the epoch).
support::Result<std::string> risk_report(const RiskReportOptions& options, const std::string& dataDir, long long now);

int report_main(int argc, char** argv);

}  // namespace desk::cli
