#pragma once
// Opt-in pacing of a platform's runs: with every setting off a run waits
// exactly the delay it was given.
//
// - jitter J: each wait is the delay times a random factor in [1-J, 1+J];
// - back-off: each verification in a row multiplies the delay by F (up to
//   a cap), and after N pages with none the delay is back to the one set;
// - a daily page budget: a run that reaches it stops ("budget") and is
//   continued the next day like a stopped run.
#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "desk/core/platform.h"
#include "support/result.h"

namespace desk {

struct PacingSettings {
    double jitter = 0;              // J, 0 = off; at most 0.9
    double backoffFactor = 1;       // F per verification in a row, 1 = off; at most 10
    double backoffCap = 1;          // the largest multiplier; at least F when on, at most 100
    int backoffResetPages = 0;      // N pages with no verification bring the delay back; at least 1 when on
    long long dailyPageBudget = 0;  // pages a platform may turn in a day, 0 = no budget

    bool operator==(const PacingSettings&) const = default;
};

// Refuses what makes no sense, with a message naming the setting; never clamps.
support::Result<void> validate(const PacingSettings& settings);

// "jitter=0.2 backoff=2 backoff-cap=8 backoff-reset=20 budget=300" and back;
// each key optional (what is missing stays off).
std::string toText(const PacingSettings& settings);
support::Result<PacingSettings> pacingFromText(std::string_view text);
// The settings the text names set on top of `base`, the whole then checked
// (a command line's options over the settings kept in the data directory).
support::Result<PacingSettings> pacingWith(PacingSettings base, std::string_view text);
// One "key=value" read and checked on its own; what ties the settings
// together is checked once they are all known.
support::Result<void> checkPacingItem(std::string_view item);

// One platform's pacing state while the desk runs.
class Pacer {
public:
    explicit Pacer(PacingSettings settings = {}, std::uint64_t seed = std::random_device{}());

    const PacingSettings& settings() const { return settings_; }
    void setSettings(const PacingSettings& settings);

    // The wait before the next step of a run set to wait `delayMs`.
    std::int64_t wait(std::int64_t delayMs);
    // The multiplier the back-off puts on the delay now (1 when off).
    double backoff() const;

    void pageTurned();
    void verificationMet();

private:
    PacingSettings settings_;
    std::mt19937_64 random_;
    int inARow_ = 0;          // verifications in a row
    int pagesSinceLast_ = 0;  // pages turned since the last one
};

// A platform's Pacer as its runs share it: a run's waits, its pages and the
// verification flag's watcher come on different threads.
class SharedPacer {
public:
    PacingSettings settings() const;
    void setSettings(const PacingSettings& settings);
    // Tests: a known sequence of jitter factors.
    void reseed(std::uint64_t seed);

    std::int64_t wait(std::int64_t delayMs);
    double backoff() const;
    void pageTurned();
    void verificationMet();

private:
    mutable std::mutex mutex_;
    Pacer pacer_;
};

// The data directory's pacing.ini: one line per platform that paces its
// runs, its command-line name then the settings in toText's form; '#' starts
// a comment. A platform without a line runs as set, unpaced.
using PacingTable = std::array<PacingSettings, platform_count>;
inline constexpr const char* pacing_file_name = "pacing.ini";
// A missing file is every platform off; a line that cannot be read is
// refused with its number, never half taken.
support::Result<PacingTable> read_pacing_file(const std::string& dataDir);
// Writes the table over the file, keeping its comments and blank lines and
// each platform's line in its place; a platform now unpaced loses its line,
// one newly paced gets one at the end. Refused whole when a setting is bad.
support::Result<void> write_pacing_file(const std::string& dataDir, const PacingTable& table);

// The start of the calendar day (Beijing time, as the logs stamp their
// lines) holding the moment `ms` (ms since the epoch).
long long pacing_day_start(long long ms);

}  // namespace desk
