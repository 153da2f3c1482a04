// The wall fire: the palette ramp, the first frame's sparks, the diffusion pass's in-place order
// (left-neighbour and mirror writes, nothing on a zero sum), and the real effect's growth and
// invariants over a long run.
#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

#include "frame/frame.h"
#include "frame/random.h"
#include "scorcher/effect.h"
#include "scorcher/fire.h"
#include "testhost.h"

namespace {

using fxtest::cell;

using fire = fxtest::screentest;

TEST_F(fire, PaletteRampIs65AscendingEntries) {
    const std::map<int, fxtest::rgbentry> samples = {
        {0, {0, 0, 0}},    {1, {1, 0, 0}},    {7, {7, 0, 0}},    {8, {8, 1, 0}},   {16, {16, 4, 0}},
        {32, {32, 16, 0}}, {48, {48, 36, 0}}, {63, {63, 62, 0}}, {64, {64, 64, 0}}};
    checkramp(scorcher::firepalette, samples);
}

TEST_F(fire, FirstFrameSparksFromAZeroSeed) {
    frame::RandSeed = 0;
    scorcher::feedfire();
    const int rows[] = {5,  10, 168, 43,  56, 132, 65,  35, 75,  85,
                        20, 95, 18,  164, 16, 60,  179, 74, 152, 67};
    std::map<cell, int> expect;
    for (int r : rows)
        for (int dr = -1; dr <= 1; ++dr)
            for (int c = 316; c <= 318; ++c)
                expect[{c, r + dr}] = 63;
    EXPECT_EQ(nonzero(), expect);
    EXPECT_EQ(expect.count({317, 4}), 1u) << "the first spark covers rows 4..6";
    uint32_t s = 0;
    for (int k = 0; k < 20; ++k)
        s = s * 134775813u + 1;
    EXPECT_EQ(frame::RandSeed, s) << "one draw per spark";
}

TEST_F(fire, PassOnSmallFixtures) {
    const std::vector<fxtest::passcase> cases = {
        {"a lone 5 moves left and is mirrored",
         {{{300, 100}, 5}},
         {{{299, 99}, 1},
          {{298, 100}, 1},
          {{299, 100}, 1},
          {{18, 99}, 1},
          {{19, 100}, 1},
          {{18, 100}, 1}}},
        {"column 319 feeds column 318 and is never changed",
         {{{319, 100}, 50}},
         {{{319, 100}, 50},
          {{317, 100}, 10},
          {{318, 100}, 10},
          {{0, 100}, 10},
          {{316, 101}, 2},
          {{317, 101}, 2},
          {{318, 101}, 2},
          {{0, 101}, 2},
          {{1, 101}, 2}}},
        // Column 219 is not averaged but takes column 220's left-neighbour write.
        {"column 219 feeds column 220 and is overwritten by it",
         {{{219, 100}, 50}},
         {{{219, 100}, 10}, {{220, 100}, 2}, {{98, 100}, 10}, {{97, 100}, 2}}},
        {"a value of 4 or less vanishes", {{{250, 60}, 4}}, {}},
        // Worked by hand through the in-place order: (261, 1) sees the 8 just written to its left,
        // and row 2 sees row 1's results.
        {"rows 0 and 199 are read, never written",
         {{{260, 0}, 40}, {{270, 199}, 40}},
         {{{260, 0}, 40},
          {{270, 199}, 40},
          {{259, 1}, 8},
          {{260, 1}, 1},
          {{58, 1}, 8},
          {{57, 1}, 1},
          {{258, 2}, 1},
          {{59, 2}, 1},
          {{269, 198}, 8},
          {{270, 198}, 1},
          {{48, 198}, 8},
          {{47, 198}, 1}}},
    };
    checkpasses(cases, scorcher::interpolf);
}

TEST_F(fire, ZeroSumWritesNothingNotEvenTheMirror) {
    // The left wall and the dark band hold junk: with a cold right wall none of it changes.
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 219; ++c)
            v(c, r) = static_cast<uint8_t>(7 + (c * 3 + r) % 50);
    const auto before = buf;
    for (int pass = 0; pass < 50; ++pass)
        scorcher::interpolf();
    EXPECT_EQ(buf, before);

    // One lone spark: mirror cells whose source had a zero sum keep their 7.
    for (int r = 1; r < 199; ++r)
        for (int c = 0; c <= 98; ++c)
            v(c, r) = 7;
    v(300, 100) = 5;
    scorcher::interpolf();
    EXPECT_EQ(v(18, 99), 1);
    EXPECT_EQ(v(19, 100), 1);
    EXPECT_EQ(v(18, 100), 1);
    // A sum of 1 writes its quotient 0 to the mirror; a sum of 0 leaves the mirror alone.
    EXPECT_EQ(v(17, 100), 0) << "(301, 100) summed 1";
    EXPECT_EQ(v(17, 99), 0) << "(301, 99) summed 1";
    EXPECT_EQ(v(19, 101), 0) << "(299, 101) summed 1 from the row above";
    EXPECT_EQ(v(20, 100), 7) << "(298, 100) summed 0 when it was visited";
    EXPECT_EQ(v(18, 101), 7) << "(300, 101) summed 0";
    EXPECT_EQ(v(50, 50), 7);
}

TEST_F(fire, SaturatedBufferStaysSaturated) {
    buf.fill(255);
    scorcher::interpolf();
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t x) { return x == 255; }));
}

// The real hooks from a cold start: how far left the fire has grown, and what must hold after
// every frame step.
TEST_F(fire, RealEffectGrowsLeftwardsAndKeepsItsInvariants) {
    const frame::effectdef fx = scorcher::effect();
    ASSERT_EQ(fx.title, "SCORCHER");
    ASSERT_EQ(fx.seedrandom, nullptr) << "never seeded: the same fire every run";
    ASSERT_EQ(fx.placeobjects, nullptr);
    ASSERT_NE(fx.nextframe, nullptr);
    frame::RandSeed = 0;
    buf.fill(0);
    fx.setpalette();

    auto leftmost = [&] {
        for (int c = 219; c <= 318; ++c)
            for (int r = 0; r < 200; ++r)
                if (v(c, r)) return c;
        return -1;
    };
    const std::map<int, int> growth = {{1, 313}, {10, 298}, {50, 254}, {100, 224}};
    for (int step = 1; step <= 1000; ++step) {
        fx.nextframe();
        if (growth.count(step)) {
            EXPECT_EQ(leftmost(), growth.at(step)) << "step " << step;
        }
        if (step > 100) {
            const int l = leftmost();
            ASSERT_TRUE(l >= 219 && l <= 229) << "step " << step << ": " << l;
        }
        for (int r = 0; r < 200; ++r) {
            ASSERT_EQ(v(317, r), v(318, r)) << "step " << step << " row " << r;
            ASSERT_EQ(v(319, r), 0);
            for (int c = 99; c <= 218; ++c)
                ASSERT_EQ(v(c, r), 0) << "dark band, step " << step;
        }
        for (int c = 0; c < 320; ++c)
            ASSERT_TRUE(v(c, 0) == 0 && v(c, 199) == 0);
        ASSERT_LE(*std::max_element(buf.begin(), buf.end()), 63);
    }
}

} // namespace
