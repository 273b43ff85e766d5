#include "desk/core/pacing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace desk {
namespace {

std::string number(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

}  // namespace

support::Result<void> validate(const PacingSettings& s)
{
    if (!std::isfinite(s.jitter) || s.jitter < 0 || s.jitter > 0.9)
        return support::failure("jitter must be between 0 and 0.9, not " + number(s.jitter));
    if (!std::isfinite(s.backoffFactor) || s.backoffFactor < 1 || s.backoffFactor > 10)
        return support::failure("the back-off factor must be between 1 and 10, not " + number(s.backoffFactor));
    const bool backoff = s.backoffFactor > 1;
    if (!std::isfinite(s.backoffCap) || s.backoffCap < 1 || s.backoffCap > 100)
        return support::failure("the back-off cap must be between 1 and 100, not " + number(s.backoffCap));
    if (backoff && s.backoffCap < s.backoffFactor)
        return support::failure("the back-off cap (" + number(s.backoffCap) + ") is below its factor (" +
                                number(s.backoffFactor) + ")");
    if (s.backoffResetPages < 0 || s.backoffResetPages > 100000)
        return support::failure("the back-off reset must be between 1 and 100000 pages, not " +
                                std::to_string(s.backoffResetPages));
    if (backoff && s.backoffResetPages == 0)
        return support::failure("the back-off needs the number of pages after which it ends (backoff-reset)");
    if (s.dailyPageBudget < 0 || s.dailyPageBudget > 1000000)
        return support::failure("the daily page budget must be between 1 and 1000000 pages, not " +
                                std::to_string(s.dailyPageBudget));
    return support::ok();
}

std::string toText(const PacingSettings& s)
{
    std::string text;
    auto add = [&](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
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

support::Result<PacingSettings> pacingFromText(std::string_view text)
{
    PacingSettings s;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const std::string_view item = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (item.empty())
            continue;
        const auto equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const std::string value(equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
        double v = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), v);
        if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size())
            return support::failure("cannot read the pacing setting \"" + std::string(item) + "\"");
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
        } else if (key == "budget") {
            const auto n = whole(std::numeric_limits<long long>::max() / 2);
            if (!n)
                return support::failure(n.error());
            if (*n == 0)
                return support::failure("a daily page budget of 0 would stop every run; leave it out for none");
            s.dailyPageBudget = *n;
        } else {
            return support::failure("unknown pacing setting \"" + std::string(key) +
                                    "\"; the settings are jitter, backoff, backoff-cap, backoff-reset, budget");
        }
    }
    if (s.backoffFactor > 1 && s.backoffCap == 1)
        s.backoffCap = s.backoffFactor;  // one step of back-off when no cap is named
    if (auto valid = validate(s); !valid)
        return support::failure(valid.error());
    return s;
}

Pacer::Pacer(PacingSettings settings, std::uint64_t seed) : settings_(settings), random_(seed) {}

void Pacer::setSettings(const PacingSettings& settings)
{
    settings_ = settings;
    if (settings_.backoffFactor <= 1)
        inARow_ = 0;
}

double Pacer::backoff() const
{
    if (settings_.backoffFactor <= 1 || inARow_ == 0)
        return 1;
    return std::min(std::pow(settings_.backoffFactor, inARow_), settings_.backoffCap);
}

std::int64_t Pacer::wait(std::int64_t delayMs)
{
    if (delayMs <= 0)
        return delayMs;
    double wait = static_cast<double>(delayMs) * backoff();
    if (settings_.jitter > 0) {
        std::uniform_real_distribution<double> factor(1 - settings_.jitter, 1 + settings_.jitter);
        wait *= factor(random_);
    }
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
