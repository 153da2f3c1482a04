// The retrace grid: 70.086 Hz ticks on an absolute grid; a late caller waits for the next tick
// and never gets a burst of quick returns.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/posixsystem.h"

namespace {

constexpr double periodns = 1e9 * 800 * 449 / 25.175e6;

TEST(retrace, TicksLieOnTheVgaGrid) {
    platform::retracegrid g;
    const uint64_t origin = 1'000'000;
    uint64_t t = g.next(origin);
    EXPECT_NEAR(double(t - origin), periodns, 1.0);
    for (int k = 0; k < 3; ++k)
        t = g.next(t);
    EXPECT_NEAR(double(t - origin), 4 * periodns, 1.0);
    // Far from the origin the grid has not drifted: tick 70086 lies 999.995678252 s on and tick
    // 70087 1000.009946375 s on, each to the nanosecond (k * 14368000000 / 1007, rounded down).
    EXPECT_EQ(g.next(origin + 999'995'678'251), origin + 999'995'678'252);
    EXPECT_EQ(g.next(origin + 999'995'678'252), origin + 1'000'009'946'375);
    const uint64_t late = origin + static_cast<uint64_t>(1e9 * 3600 * 24 * 30); // a month on
    const uint64_t tick = g.next(late);
    const double k = std::ceil(double(late - origin) / periodns);
    EXPECT_NEAR(double(tick - origin), k * periodns, 2.0);
}

TEST(retrace, ACallOnATickWaitsForTheNextAndALateCallNeverBursts) {
    platform::retracegrid g;
    const uint64_t t1 = g.next(0);
    EXPECT_GT(g.next(t1), t1) << "a call at a tick returns at the next one";
    // A pass that ran 5.5 periods late: the next return is the following tick, and the one
    // after that is a whole period later, not an immediate catch-up.
    const uint64_t lateby = static_cast<uint64_t>(5.5 * periodns);
    const uint64_t a = g.next(t1 + lateby);
    EXPECT_NEAR(double(a), 7 * periodns, 1.0);
    const uint64_t b = g.next(a);
    EXPECT_NEAR(double(b - a), periodns, 1.0);
    EXPECT_GT(g.next(a - 1), a - 1);
    EXPECT_EQ(g.next(a - 1), a);
}

TEST(retrace, SleepUntilReachesTheDeadline) {
    const uint64_t start = platform::monotonicnow();
    platform::sleepuntil(start + 20'000'000);
    EXPECT_GE(platform::monotonicnow(), start + 20'000'000);
}

} // namespace
