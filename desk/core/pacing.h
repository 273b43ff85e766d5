#pragma once
// Opt-in pacing of a platform's runs: with every setting off a run waits
// exactly the delay it was given.
//
// - jitter J: each wait is the delay times a random factor in [1-J, 1+J];
// - back-off: each verification in a row multiplies the delay by F (up to
//   a cap), and after N pages with none the delay is back to the one set;
// - a daily page budget: a run that reaches it stops ("budget") and is
//   continued the next day like a stopped run.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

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

}  // namespace desk
