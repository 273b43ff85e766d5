// Opt-in pacing: off it waits exactly the delay; jitter spreads within its
// bounds; back-off grows per verification in a row and ends after quiet
// pages; bad settings are refused, never clamped.
#include "desk/core/pacing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using desk::Pacer;
using desk::PacingSettings;

// A default Pacer hands back every delay as given, even zero, the largest int64 and a negative
// value, so nothing is clamped or changed when pacing is off.
TEST(Pacing, OffWaitsExactlyTheDelay)
{
    Pacer pacer;
    for (std::int64_t delay :
         std::initializer_list<std::int64_t>{0, 1, 300, 5000, 10000, std::numeric_limits<std::int64_t>::max(), -5})
        EXPECT_EQ(pacer.wait(delay), delay);
    // Verifications in a row would raise the wait under a back-off factor, but default settings
    // set none, so 5000 stays 5000.
    pacer.verificationMet();
    pacer.verificationMet();
    EXPECT_EQ(pacer.wait(5000), 5000) << "no back-off unless it is set";
}

TEST(Pacing, JitterSpreadsWithinItsBounds)
{
    PacingSettings s;
    s.jitter = 0.2;
    Pacer pacer(s, 42);
    // low starts at the largest value and high at zero so that the first wait sets both.
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = 0;
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const auto w = pacer.wait(5000);
        low = std::min(low, w);
        high = std::max(high, w);
        sum += static_cast<double>(w);
    }
    // A jitter of 0.2 on 5000 bounds each wait to 5000 ± 1000, so between 4000 and 6000. The mean,
    // within 30 of 5000, shows the spread is centred.
    EXPECT_GE(low, 4000);
    EXPECT_LE(high, 6000);
    EXPECT_LT(low, 4100) << "the spread reaches its lower end";
    EXPECT_GT(high, 5900) << "and its upper end";
    EXPECT_NEAR(sum / n, 5000, 30);
}

TEST(Pacing, BackOffGrowsPerVerificationInARowAndEndsAfterQuietPages)
{
    PacingSettings s;
    s.backoffFactor = 2;
    s.backoffCap = 8;
    s.backoffResetPages = 3;
    Pacer pacer(s);
    // Trace with factor 2 and cap 8: 1000, then 2000 after one verification. One page turn between
    // verifications does not break the run, so the next gives 4000. Two more would give 16000, but
    // the cap holds it at 8 × 1000.
    EXPECT_EQ(pacer.wait(1000), 1000);
    pacer.verificationMet();
    EXPECT_EQ(pacer.wait(1000), 2000);
    pacer.pageTurned();
    pacer.verificationMet();
    EXPECT_EQ(pacer.wait(1000), 4000);
    pacer.verificationMet();
    pacer.verificationMet();
    EXPECT_EQ(pacer.wait(1000), 8000) << "capped";
    pacer.pageTurned();
    pacer.pageTurned();
    EXPECT_EQ(pacer.wait(1000), 8000) << "two quiet pages are not enough";
    pacer.pageTurned();
    EXPECT_EQ(pacer.wait(1000), 1000) << "three bring the set delay back";
}

TEST(Pacing, SettingsReadBackAndBadOnesAreRefused)
{
    // Settings are space-separated key=value pairs. toText writes them so they read back equal.
    // Empty text gives the defaults, and the defaults write as empty text.
    const auto s = desk::pacingFromText("jitter=0.25 backoff=2 backoff-cap=8 backoff-reset=20 budget=300");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->jitter, 0.25);
    EXPECT_EQ(s->dailyPageBudget, 300);
    EXPECT_EQ(*desk::pacingFromText(desk::toText(*s)), *s);
    EXPECT_EQ(*desk::pacingFromText(""), PacingSettings{});
    EXPECT_EQ(desk::toText(PacingSettings{}), "");

    // Each of these is refused with a message, including a back-off given without its cap and
    // reset, an unknown key, and a key with no value.
    for (const char* bad : {"jitter=-0.1", "jitter=1.5", "jitter=nan", "backoff=0.5", "backoff=50", "backoff=2",
                            "backoff=2 backoff-cap=1.5 backoff-reset=3", "backoff=2 backoff-reset=-1", "budget=0",
                            "budget=-3", "budget=2.5", "budget=abc", "speed=2", "jitter"}) {
        const auto r = desk::pacingFromText(bad);
        EXPECT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().empty());
    }
    // The message for a refused value names that value.
    EXPECT_NE(desk::pacingFromText("budget=0").error().find("0"), std::string::npos);
}

TEST(Pacing, OptionsGoOverTheKeptSettingsAndTheWholeIsChecked)
{
    const auto kept = *desk::pacingFromText("jitter=0.1 backoff=2 backoff-cap=8 backoff-reset=20 budget=300");
    // The option text is laid over the kept settings: keys it names replace kept values and the
    // rest stay.
    const auto over = desk::pacingWith(kept, "jitter=0.3 budget=50");
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->jitter, 0.3);
    EXPECT_EQ(over->dailyPageBudget, 50);
    EXPECT_EQ(over->backoffFactor, 2) << "what the options leave alone stays";
    EXPECT_EQ(over->backoffResetPages, 20);
    EXPECT_EQ(*desk::pacingWith(kept, ""), kept);

    // A value is checked on its own as it is given; what ties the settings
    // together once they are all known.
    EXPECT_TRUE(desk::checkPacingItem("backoff=2"));
    // checkPacingItem judges one item alone, so a cap of 50 passes. pacingWith checks the whole
    // result, so a factor of 10 over the kept cap of 8 is refused.
    EXPECT_TRUE(desk::checkPacingItem("backoff-cap=50"));
    EXPECT_FALSE(desk::pacingWith(PacingSettings{}, "backoff=2")) << "no reset: refused, not guessed";
    EXPECT_TRUE(desk::pacingWith(kept, "backoff=4"));
    EXPECT_FALSE(desk::pacingWith(kept, "backoff=10")) << "above the kept cap: refused, not raised";
    for (const char* bad : {"jitter=0.95", "backoff=0", "backoff-cap=101", "backoff-cap=0.5", "backoff-reset=-1",
                            "budget=0", "budget=x", "pace=1", "budget"}) {
        EXPECT_FALSE(desk::checkPacingItem(bad)) << bad;
        EXPECT_FALSE(desk::pacingWith(kept, bad)) << bad;
    }
}

}  // namespace
