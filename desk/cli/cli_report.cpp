/*
 * Implements `report risk`. Arguments are parsed into RiskReportOptions, and a named account is
 * turned into its folder through the account book. risk_report then reads one RiskMeter per
 * platform from the store file in the data directory and formats each as a risk_line of key=value
 * fields. Nothing is written: an absent store still gives a line per platform, and any read
 * failure ends the report with no partial output.
 */
#include "desk/cli/cli_report.h"

#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "desk/app/desk_startup.h"
#include "desk/core/data_dir.h"
#include "desk/cli/cli_front.h"
#include "desk/cli/exit_codes.h"
#include "desk/core/accounts.h"
#include "desk/core/desk_state.h"
#include "desk/core/http_date.h"
#include "desk/core/platform_info.h"

namespace desk::cli {

namespace {

std::string figure(std::optional<double> figure)
{
    if (!figure)
        return "-";
    const double value = *figure;
    // Whole figures print whole; others with one decimal.
    char buffer[32];
    // The 1e-9 tolerance absorbs division error: 139.9999999999 prints "140", 140.0 prints "140"
    // and 2.5 prints "2.5".
    if (std::fabs(value - std::round(value)) < 1e-9)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

std::string risk_report_usage()
{
    std::string names;
    // The platform names joined by "|" in platform_infos order, e.g. "a|b" for two platforms, so
    // the usage lists whatever platforms this build knows.
    for (const auto& info : platform_infos())
        names += std::string(names.empty() ? "" : "|") + info.name;
    return "Usage: Quillan report risk [--platform " + names +
           " [--account NAME]] [--days N] [--data-dir DIR]\n"
           "\n"
           "The verification meter of each platform, one line per platform: runs started and pages turned\n"
           "in the last N days (default 30), verifications met, pages per verification, the median pages a\n"
           "run turned before its first verification, the last verification and the pages turned since.\n"
           "With --account, the figures of that account of the platform only (its runs and the verifications\n"
           "they met). A figure there is none of reads \"-\". Exit codes: 0 printed; 1 the store cannot be read;\n"
           "2 bad arguments.\n";
}

support::Result<RiskReportOptions> parse_risk_report_arguments(const QStringList& arguments)
{
    RiskReportOptions o;
    int i = 1;
    // Words 1 and 2 must be exactly "report" and "risk"; options are read from index 3 on.
    if (arguments.size() < 3 || arguments[1] != "report" || arguments[2] != "risk")
        return support::failure("the report is named: Quillan report risk");
    i = 3;
    // Takes the word after the option and advances i past it, so the loop's own ++i lands on the
    // next option; an option in last place has no value and fails.
    auto value = [&](const QString& name) -> support::Result<QString> {
        if (i + 1 >= arguments.size())
            return support::failure(name.toStdString() + " needs a value");
        return arguments[++i];
    };
    // Each option may appear once; a repeat is refused rather than letting the later one win.
    bool platformSeen = false, daysSeen = false, dirSeen = false, accountSeen = false;
    for (; i < arguments.size(); ++i) {
        const QString arg = arguments[i];
        if (arg == "--platform") {
            if (platformSeen)
                return support::failure("--platform is given more than once");
            platformSeen = true;
            auto name = value(arg);
            if (!name)
                return support::failure(name.error());
            // The argument is lowered before it is compared with each platform name; with no match
            // o.platform stays empty and the option is refused just below.
            for (const auto& info : platform_infos())
                if (name->toLower() == info.name)
                    o.platform = info.platform;
            if (!o.platform)
                return support::failure("--platform: no platform is named \"" + name->toStdString() + "\"");
        } else if (arg == "--account") {
            if (accountSeen)
                return support::failure("--account is given more than once");
            accountSeen = true;
            auto name = value(arg);
            if (!name)
                return support::failure(name.error());
            // Only the form of the name is checked here; whether such an account exists is looked
            // up later, in report_main.
            if (auto valid = validateAccountName(name->toStdString()); !valid)
                return support::failure("--account: " + valid.error());
            o.account = name->toStdString();
        } else if (arg == "--days") {
            if (daysSeen)
                return support::failure("--days is given more than once");
            daysSeen = true;
            auto days = value(arg);
            if (!days)
                return support::failure(days.error());
            static const QRegularExpression digits("^[0-9]{1,5}$");
            // The regex admits only 1 to 5 digits, so signs, spaces and overflowing numbers never
            // reach toInt: "+7" fails the regex, while "0" and "99999" pass it but fail the range.
            if (!digits.match(*days).hasMatch() || days->toInt() < 1 || days->toInt() > 3650)
                return support::failure("--days must be a whole number from 1 to 3650");
            o.days = days->toInt();
        } else if (arg == "--data-dir") {
            if (dirSeen)
                return support::failure("--data-dir is given more than once");
            dirSeen = true;
            auto dir = value(arg);
            if (!dir)
                return support::failure(dir.error());
            if (dir->isEmpty())
                return support::failure("--data-dir is empty");
            o.dataDir = dir->toLocal8Bit().toStdString();
        } else {
            return support::failure("unexpected argument \"" + arg.toStdString() + "\"");
        }
    }
    // Checked after the loop so the options may come in any order, e.g. --account before
    // --platform.
    if (accountSeen && !o.platform)
        return support::failure("--account needs --platform: an account belongs to one platform");
    return o;
}

std::string risk_line(Platform platform, const RiskMeter& m)
{
    // Counts print as integers; the two ratios go through figure, and a lastAt not above 0 prints
    // "-" instead of a time.
    return std::string("platform=") + platform_info(platform).name + " runs=" + std::to_string(m.runs) +
           " pages=" + std::to_string(m.pages) + " verifications=" + std::to_string(m.verifications) +
           " pages_per_verification=" + figure(m.pagesPerVerification) +
           " median_pages_before_first=" + figure(m.medianPagesBeforeFirst) +
           " last=" + (m.lastAt > 0 ? iso_china_time(m.lastAt) : std::string("-")) +
           " pages_since_last=" + std::to_string(m.pagesSinceLast);
}

support::Result<std::string> risk_report(const RiskReportOptions& options, const std::string& dataDir, long long now)
{
    // An empty dataDir reads the store from the working directory.
    const std::string path = (dataDir.empty() ? std::string(".") : dataDir) + "/" + Store::file_name;
    std::unique_ptr<Store> store;
    // With the error_code overload a failed existence check returns false instead of throwing, so
    // it is handled like an absent store.
    std::error_code ec;
    // No store yet: nothing was ever run, and reading makes no file.
    if (std::filesystem::exists(path, ec)) {
        Store::Opened opened = Store::open(path);
        // A store file that exists but cannot be opened is an error, unlike an absent one.
        if (!opened.store)
            return support::failure("cannot read " + path + ": " + opened.detail);
        store = std::move(opened.store);
    }
    std::string text;
    for (const auto& info : platform_infos()) {
        // With --platform only that platform's line is made; otherwise every platform gets one, in
        // platform_infos order.
        if (options.platform && *options.platform != info.platform)
            continue;
        RiskMeter meter;
        // Without a store the meter keeps its default values, only its platform set.
        meter.platform = static_cast<int>(info.platform);
        if (store) {
            // options.accounts narrows the figures to one account's runs; the window is
            // options.days days back from now.
            auto read = store->riskMeter(static_cast<int>(info.platform), options.accounts, now, options.days);
            // A failed read for any platform discards the lines already built and fails the whole
            // report.
            if (!read)
                return support::failure("cannot read " + path + ": " + read.error());
            meter = *read;
        }
        // The account field comes after the fixed fields, so a reader of those fields sees the
        // same order with or without --account.
        text += risk_line(info.platform, meter) + (options.account.empty() ? "" : " account=" + options.account) + "\n";
    }
    return text;
}

int report_main(int argc, char** argv)
{
    const QStringList arguments = command_arguments(argc, argv);
    // --help or -h anywhere on the line answers before parsing, so it wins over otherwise bad
    // arguments.
    if (arguments.contains("--help") || arguments.contains("-h"))
        return answer_help(risk_report_usage());
    const auto options = parse_risk_report_arguments(arguments);
    if (!options)
        return refuse_arguments("report", options.error(), risk_report_usage());
    DeskState desk;
    // Resolves desk.dataDir from --data-dir or its defaults; both the account book and the store
    // are read from there.
    set_desk_folders(desk, program_folder(), options->dataDir);
    RiskReportOptions asked = *options;
    if (!asked.account.empty()) {
        // The account's own figures, under the key its runs were recorded with.
        const auto book = AccountBook::load(desk.dataDir);
        if (!book) {
            std::fprintf(stderr, "Quillan report: %s\n", book.error().c_str());
            return exit_failed;
        }
        const auto account = book->find(platform_info(*asked.platform).name, asked.account, true);
        // An unknown account exits 2 like any bad argument, while an unreadable account book exits
        // 1.
        if (!account) {
            std::fprintf(stderr, "Quillan report: --account: %s\n", account.error().c_str());
            return exit_bad_arguments;
        }
        asked.accounts = AccountScope::only(account->folder);
    }
    // Wall-clock milliseconds since the epoch, the unit risk_report takes for now.
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto report = risk_report(asked, desk.dataDir, now);
    if (!report) {
        std::fprintf(stderr, "Quillan report: %s\n", report.error().c_str());
        return exit_failed;
    }
    // Written to stdout as built; each line already ends in a newline.
    std::fputs(report->c_str(), stdout);
    return exit_finished;
}

}  // namespace desk::cli
