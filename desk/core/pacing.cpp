/*
 * Checks, prints and parses per-platform pacing settings, applies them to each wait through Pacer,
 * and keeps them in the data directory's pacing file. Text items are read one at a time by
 * readItem, then the whole set is checked by validate, which ties the back-off factor to its cap
 * and reset; checkPacingItem fills those ties in so that a single item can be checked alone. A
 * Pacer holds the verification streak and the pages since the last verification that drive the
 * back-off multiplier, and SharedPacer guards one with a mutex. The file reader and writer use the
 * line format of toText and pacingFromText, and pacing_day_start gives the start of the
 * Beijing-time day holding a moment.
 */
#include "desk/core/pacing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "desk/core/platform_info.h"

namespace desk {
namespace {

// %g keeps messages and the file short: 0.2 prints as "0.2" and 2.0 as "2".
std::string number(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

}  // namespace

support::Result<void> validate(const PacingSettings& s)
{
    // Each range test goes through isfinite first, since NaN fails every comparison and would
    // otherwise pass.
    if (!std::isfinite(s.jitter) || s.jitter < 0 || s.jitter > 0.9)
        return support::failure("jitter must be between 0 and 0.9, not " + number(s.jitter));
    if (!std::isfinite(s.backoffFactor) || s.backoffFactor < 1 || s.backoffFactor > 10)
        return support::failure("the back-off factor must be between 1 and 10, not " + number(s.backoffFactor));
    // A factor of 1 is off; only then are cap 1 and reset 0 acceptable, as the cap and reset need
    // agree with the factor just when back-off is on.
    const bool backoff = s.backoffFactor > 1;
    if (!std::isfinite(s.backoffCap) || s.backoffCap < 1 || s.backoffCap > 100)
        return support::failure("the back-off cap must be between 1 and 100, not " + number(s.backoffCap));
    if (backoff && s.backoffCap < s.backoffFactor)
        return support::failure("the back-off cap (" + number(s.backoffCap) + ") is below its factor (" +
                                number(s.backoffFactor) + ")");
    // 0 is accepted here as off; the next check demands at least 1 when back-off is on.
    if (s.backoffResetPages < 0 || s.backoffResetPages > 100000)
        return support::failure("the back-off reset must be between 1 and 100000 pages, not " +
                                std::to_string(s.backoffResetPages));
    if (backoff && s.backoffResetPages == 0)
        return support::failure("the back-off needs the number of pages after which it ends (backoff-reset)");
    // 0 means no budget; readItem refuses an explicit 0 before this is reached.
    if (s.dailyPageBudget < 0 || s.dailyPageBudget > 1000000)
        return support::failure("the daily page budget must be between 1 and 1000000 pages, not " +
                                std::to_string(s.dailyPageBudget));
    return support::ok();
}

std::string toText(const PacingSettings& s)
{
    std::string text;
    auto add = [&](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
    // Only settings that are on are printed, so default settings give an empty string; the three
    // back-off keys always go together, e.g. "jitter=0.2 backoff=2 backoff-cap=8 backoff-reset=20
    // budget=300".
    if (s.jitter > 0)
        add("jitter=" + number(s.jitter));
    if (s.backoffFactor > 1) {
        add("backoff=" + number(s.backoffFactor));
        add("backoff-cap=" + number(s.backoffCap));
        add("backoff-reset=" + std::to_string(s.backoffResetPages));
    }
    if (s.dailyPageBudget > 0)
        add("budget=" + std::to_string(s.dailyPageBudget));
    return text;
}

namespace {

// Sets the one setting "key=value" names in s; its own range is checked
// with the whole (validate).
support::Result<void> readItem(PacingSettings& s, std::string_view item)
{
    const auto equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    // An item without '=' leaves value empty; the unknown-key test comes first so the message
    // names a bad key rather than a bad number.
    const std::string value(equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
    double v = 0;
    // from_chars must consume the whole value: "0.2x" stops early and is refused, as is an empty
    // value.
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), v);
    const bool known =
        key == "jitter" || key == "backoff" || key == "backoff-cap" || key == "backoff-reset" || key == "budget";
    if (!known)
        return support::failure("unknown pacing setting \"" + std::string(key) +
                                "\"; the settings are jitter, backoff, backoff-cap, backoff-reset, budget");
    if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size())
        return support::failure("cannot read the pacing setting \"" + std::string(item) + "\"");
    // Whole-number settings must be non-negative integers up to most, so "backoff-reset=2.5" or
    // "budget=-1" is refused; the bound keeps the cast to long long in range.
    auto whole = [&](long long most) -> support::Result<long long> {
        if (v != std::floor(v) || v < 0 || v > static_cast<double>(most))
            return support::failure("the pacing setting \"" + std::string(item) + "\" needs a whole number");
        return static_cast<long long>(v);
    };
    if (key == "jitter") {
        s.jitter = v;
    } else if (key == "backoff") {
        s.backoffFactor = v;
    } else if (key == "backoff-cap") {
        s.backoffCap = v;
    } else if (key == "backoff-reset") {
        const auto n = whole(std::numeric_limits<int>::max());
        if (!n)
            return support::failure(n.error());
        s.backoffResetPages = static_cast<int>(*n);
    } else {
        const auto n = whole(std::numeric_limits<long long>::max() / 2);
        if (!n)
            return support::failure(n.error());
        if (*n == 0)
            return support::failure("a daily page budget of 0 would stop every run; leave it out for none");
        s.dailyPageBudget = *n;
    }
    return support::ok();
}

// The checks of validate that concern one setting alone.
support::Result<void> validateEach(const PacingSettings& s)
{
    // A copy, so the caller's settings stay untouched. E.g. checkPacingItem("backoff=2") gets cap
    // 2 and reset 1 here and passes, where validate on the bare item would refuse cap 1 below
    // factor 2.
    PacingSettings alone = s;
    // A factor given alone takes its cap and its reset from the rest.
    if (alone.backoffFactor > 1 && alone.backoffCap == 1)
        alone.backoffCap = alone.backoffFactor;
    if (alone.backoffFactor > 1 && alone.backoffResetPages == 0)
        alone.backoffResetPages = 1;
    return validate(alone);
}

}  // namespace

support::Result<PacingSettings> pacingFromText(std::string_view text) { return pacingWith({}, text); }

support::Result<PacingSettings> pacingWith(PacingSettings s, std::string_view text)
{
    while (!text.empty()) {
        // Items are split on single spaces; runs of spaces give empty items, which are skipped,
        // and a key named twice keeps its last value.
        const auto space = text.find(' ');
        const std::string_view item = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (item.empty())
            continue;
        if (auto read = readItem(s, item); !read)
            return support::failure(read.error());
    }
    if (s.backoffFactor > 1 && s.backoffCap == 1)
        s.backoffCap = s.backoffFactor;  // one step of back-off when no cap is named
    // The reset is not defaulted, so "backoff=3" alone fails for its missing backoff-reset, while
    // "backoff=3 backoff-reset=20" passes with cap 3.
    if (auto valid = validate(s); !valid)
        return support::failure(valid.error());
    return s;
}

support::Result<void> checkPacingItem(std::string_view item)
{
    PacingSettings s;
    if (auto read = readItem(s, item); !read)
        return read;
    return validateEach(s);
}

Pacer::Pacer(PacingSettings settings, std::uint64_t seed) : settings_(settings), random_(seed) {}

void Pacer::setSettings(const PacingSettings& settings)
{
    settings_ = settings;
    // Turning back-off off drops the streak, so turning it on later starts again from one factor;
    // the page count is kept.
    if (settings_.backoffFactor <= 1)
        inARow_ = 0;
}

double Pacer::backoff() const
{
    if (settings_.backoffFactor <= 1 || inARow_ == 0)
        return 1;
    // The factor to the power of the streak, capped: factor 2 with cap 8 gives 2, 4, 8, 8 for
    // streaks of 1 to 4.
    return std::min(std::pow(settings_.backoffFactor, inARow_), settings_.backoffCap);
}

std::int64_t Pacer::wait(std::int64_t delayMs)
{
    // Zero or negative delays pass through untouched.
    if (delayMs <= 0)
        return delayMs;
    double wait = static_cast<double>(delayMs) * backoff();
    if (settings_.jitter > 0) {
        // A random draw is taken only when jitter is on, so the generator advances once per
        // positive wait. E.g. delay 1000, back-off 2 and a drawn factor 1.05 give 2100.
        std::uniform_real_distribution<double> factor(1 - settings_.jitter, 1 + settings_.jitter);
        wait *= factor(random_);
    }
    // Caps the result before llround, which cannot give a wait beyond the int64 range.
    if (wait >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    // Exactly the delay when nothing is on: no rounding through a double.
    if (settings_.jitter == 0 && backoff() == 1)
        return delayMs;
    return static_cast<std::int64_t>(std::llround(wait));
}

void Pacer::pageTurned()
{
    ++pagesSinceLast_;
    // Once N pages pass with no verification the streak ends, so the next verification starts from
    // one factor again; the counter itself runs on until that verification.
    if (settings_.backoffResetPages > 0 && pagesSinceLast_ >= settings_.backoffResetPages)
        inARow_ = 0;
}

void Pacer::verificationMet()
{
    // "In a row": no full reset span of pages since the previous one.
    ++inARow_;
    pagesSinceLast_ = 0;
}

}  // namespace desk

namespace desk {

// Each method holds mutex_ for the whole Pacer call, as waits, page turns and verifications arrive
// on different threads.
PacingSettings SharedPacer::settings() const
{
    std::lock_guard lock(mutex_);
    return pacer_.settings();
}

void SharedPacer::setSettings(const PacingSettings& settings)
{
    std::lock_guard lock(mutex_);
    pacer_.setSettings(settings);
}

void SharedPacer::reseed(std::uint64_t seed)
{
    std::lock_guard lock(mutex_);
    // A fresh Pacer, so besides the new random sequence the streak and page count restart at 0;
    // only the settings are kept.
    pacer_ = Pacer(pacer_.settings(), seed);
}

std::int64_t SharedPacer::wait(std::int64_t delayMs)
{
    std::lock_guard lock(mutex_);
    return pacer_.wait(delayMs);
}

double SharedPacer::backoff() const
{
    std::lock_guard lock(mutex_);
    return pacer_.backoff();
}

void SharedPacer::pageTurned()
{
    std::lock_guard lock(mutex_);
    pacer_.pageTurned();
}

void SharedPacer::verificationMet()
{
    std::lock_guard lock(mutex_);
    pacer_.verificationMet();
}

namespace {

std::string pacingPath(const std::string& dataDir)
{
    // An empty data directory means the current one, giving "./pacing.ini".
    return (dataDir.empty() ? std::string(".") : dataDir) + "/" + pacing_file_name;
}

}  // namespace

support::Result<PacingTable> read_pacing_file(const std::string& dataDir)
{
    PacingTable table{};
    const std::string path = pacingPath(dataDir);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A file that does not exist means every platform off; one that exists but cannot be
        // opened, or whose existence cannot be checked, is an error.
        if (!std::filesystem::exists(path, ec) && !ec)
            return table;
        return support::failure("cannot read " + path);
    }
    std::array<bool, platform_count> seen{};
    std::string line;
    // number counts every line, blank and comment ones included, so messages point at the file's
    // own line.
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        // Tabs and carriage returns become spaces, as pacingFromText splits on spaces alone and a
        // CRLF line would otherwise keep its '\r'.
        for (char& c : line)
            if (c == '\t' || c == '\r')
                c = ' ';
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        const auto nameEnd = line.find(' ', first);
        const std::string name = line.substr(first, nameEnd == std::string::npos ? nameEnd : nameEnd - first);
        const std::string rest = nameEnd == std::string::npos ? std::string() : line.substr(nameEnd + 1);
        const std::string where = path + " line " + std::to_string(number) + ": ";
        const PlatformInfo* info = nullptr;
        for (const auto& candidate : platform_infos())
            if (name == candidate.name)
                info = &candidate;
        if (!info)
            return support::failure(where + "no platform is called \"" + name + "\"");
        const auto i = static_cast<std::size_t>(info->platform);
        if (seen[i])
            return support::failure(where + name + " is set twice");
        seen[i] = true;
        // Parsed over default settings, so a platform's line alone says all of its pacing; a bare
        // name leaves that platform off.
        auto settings = pacingFromText(rest);
        if (!settings)
            return support::failure(where + settings.error());
        table[i] = *settings;
    }
    // bad tells a read error apart from the end of the file, which also ends the getline loop.
    if (in.bad())
        return support::failure("cannot read " + path);
    return table;
}

namespace {

// The platform a settings line names, or none for a line that is only a
// comment or blank (or names no platform).
const PlatformInfo* lineNames(const std::string& line)
{
    // Tabs and carriage returns separate the name directly here, since the line itself is kept for
    // its comment.
    const std::string settings = line.substr(0, line.find('#'));
    const auto first = settings.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return nullptr;
    const auto end = settings.find_first_of(" \t\r", first);
    const std::string name = settings.substr(first, end == std::string::npos ? end : end - first);
    for (const auto& info : platform_infos())
        if (name == info.name)
            return &info;
    return nullptr;
}

bool isCommentOrBlank(const std::string& line)
{
    return line.substr(0, line.find('#')).find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

support::Result<void> write_pacing_file(const std::string& dataDir, const PacingTable& table)
{
    // Every setting is validated before anything is written, so a bad one leaves the file as it
    // was.
    for (const auto& settings : table)
        if (auto valid = validate(settings); !valid)
            return valid;
    auto lineOf = [&](const PlatformInfo& info) {
        return std::string(info.name) + " " + toText(table[static_cast<std::size_t>(info.platform)]);
    };
    auto paced = [&](const PlatformInfo& info) {
        return table[static_cast<std::size_t>(info.platform)] != PacingSettings{};
    };
    const std::string path = pacingPath(dataDir);
    // The file's comments stay where they are, and so does each platform's
    // line (with a comment after it); lines naming nothing that can be read
    // go, as the settings they held are the ones written now.
    std::string text;
    std::array<bool, platform_count> written{};
    bool any = false;
    // Existing lines: comments and blanks are copied as they are; lines naming no platform, a
    // platform already written or one now unpaced are dropped; a paced platform's first line gets
    // its new settings, keeping any '#' comment two spaces after.
    if (std::ifstream in(path, std::ios::binary); in) {
        any = true;
        std::string line;
        while (std::getline(in, line)) {
            if (isCommentOrBlank(line)) {
                text += line + "\n";
                continue;
            }
            const PlatformInfo* info = lineNames(line);
            if (!info)
                continue;
            const auto i = static_cast<std::size_t>(info->platform);
            if (written[i] || !paced(*info))
                continue;
            written[i] = true;
            const auto hash = line.find('#');
            text += lineOf(*info) + (hash == std::string::npos ? "" : "  " + line.substr(hash)) + "\n";
        }
    }
    // The header is written only when the file could not be opened, so an existing file without
    // one does not gain it.
    if (!any)
        text = "# Pacing of each platform's runs: jitter=J backoff=F backoff-cap=C backoff-reset=N budget=PAGES\n";
    // Newly paced platforms are appended in the order platform_infos lists them.
    for (const auto& info : platform_infos())
        if (paced(info) && !written[static_cast<std::size_t>(info.platform)])
            text += lineOf(info) + "\n";
    // Written beside and moved over, so a reader never meets half a file.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            return support::failure("cannot write " + temporary);
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    // On a failed rename the temporary file is removed and the old file stays as it was.
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return support::failure("cannot write " + path);
    }
    return support::ok();
}

long long pacing_day_start(long long ms)
{
    constexpr long long day = 24LL * 3600 * 1000, offset = 8LL * 3600 * 1000;
    const long long local = ms + offset;
    // Floor division, so moments before 1970 in Beijing time go to the earlier day. E.g. ms 0 is
    // 08:00 Beijing and gives -28,800,000; ms -28,800,001 has local -1, so days -1 and the day
    // before.
    const long long days = local >= 0 ? local / day : -((-local + day - 1) / day);
    return days * day - offset;
}

}  // namespace desk
