// The random source: its state sequence, draws from the high bits, and seeding from the time.
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/random.h"
#include "testhost.h"

namespace {

using frame::RandSeed;

std::vector<uint16_t> draws(uint32_t seed, uint16_t n, int count) {
    RandSeed = seed;
    std::vector<uint16_t> v;
    for (int k = 0; k < count; ++k)
        v.push_back(frame::random(n));
    return v;
}

TEST(random, StatesFromZero) {
    RandSeed = 0;
    std::vector<uint32_t> states;
    for (int k = 0; k < 5; ++k) {
        frame::nextseed();
        states.push_back(RandSeed);
    }
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 134775814u, 3698175007u, 870078620u, 1172187917u}));
}

TEST(random, DrawSequencesComeFromTheHighBits) {
    EXPECT_EQ(draws(0, 160, 3), (std::vector<uint16_t>{0, 5, 137}));
    EXPECT_EQ(draws(0, 190, 20),
              (std::vector<uint16_t>{0,  5,  163, 38,  51, 127, 60,  30, 70,  80,
                                     15, 90, 13,  159, 11, 55,  174, 69, 147, 62}));
    EXPECT_EQ(draws(0x0F190A1E, 160, 3), (std::vector<uint16_t>{73, 40, 95}));
}

TEST(random, BoundsAndTheStepOfEveryDraw) {
    for (uint16_t n : {0, 1, 2, 7, 65535}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(draws(0, n, 1)[0], 0) << "the first draw after a zero state is 0";
    }
    RandSeed = 0;
    EXPECT_EQ(frame::random(0), 0);
    EXPECT_EQ(RandSeed, 1u) << "random(0) still steps";
    RandSeed = 0xffffffffu - 134775813u; // a state whose successor is near the top
    for (int k = 0; k < 100000; ++k) {
        ASSERT_LE(frame::random(65535), 65534);
        ASSERT_EQ(frame::random(1), 0);
    }
}

TEST(random, RandomizeFormsTheSeedFromTheTimeOfDay) {
    fxtest::quiethost h;
    frame::use(&h, &h);
    h.settime({10, 30, 15, 25});
    frame::randomize();
    EXPECT_EQ(RandSeed, 0x0F190A1Eu);
    h.settime({23, 59, 59, 99});
    frame::randomize();
    EXPECT_EQ(RandSeed, (59u * 256 + 99) << 16 | (23u * 256 + 59));
}

TEST(random, HostTimeIsLocalTime) {
    // A zone five hours east of UTC: the host's hour must follow it, not UTC.
    setenv("TZ", "XST-5", 1);
    tzset();
    fxtest::quiethost h;
    const time_t before = time(nullptr);
    const frame::clocktime t = h.gettime();
    tm utc{};
    gmtime_r(&before, &utc);
    const int expect = (utc.tm_hour * 60 + utc.tm_min + 5 * 60) % (24 * 60);
    const int got = t.hour * 60 + t.minute;
    EXPECT_LE((got - expect + 24 * 60) % (24 * 60), 1);
    // Seconds and hundredths are the clock's own: between a reading just before and one just
    // after (within a minute). Several readings, so that a coarser unit cannot pass by chance.
    auto centis = [](const timespec& ts) {
        return static_cast<int>(ts.tv_sec % 60 * 100 + ts.tv_nsec / 10'000'000);
    };
    for (int k = 0; k < 5; ++k) {
        timespec a{}, b{};
        clock_gettime(CLOCK_REALTIME, &a);
        const frame::clocktime u = h.gettime();
        clock_gettime(CLOCK_REALTIME, &b);
        const int lo = centis(a), hi = centis(b), at = u.second * 100 + u.hundredths;
        EXPECT_LE(u.hundredths, 99);
        EXPECT_LE((at - lo + 6000) % 6000, (hi - lo + 6000) % 6000)
            << "read " << at << " between " << lo << " and " << hi;
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    unsetenv("TZ");
    tzset();
}

} // namespace
