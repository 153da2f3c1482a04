// The glow pass: its in-place order (left and upper neighbours already updated), nothing written
// on a zero sum, the border read and never written, and how a star's block spreads and fades.
#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

#include "frame/frame.h"
#include "novaflux/glow.h"

namespace {

using fxtest::cell;

struct glow : fxtest::screentest {
    void block(int x, int y) {
        for (int r = y - 1; r <= y + 1; ++r)
            for (int c = x - 1; c <= x + 1; ++c)
                v(c, r) = 64;
    }
};

// A lone value shows the in-place order: a pass reading only old values would give a symmetric
// cross, here the glow reaches right and down through freshly written cells.
TEST_F(glow, OnePassOverSmallFixtures) {
    const std::vector<fxtest::passcase> cases = {
        {"an empty buffer stays empty", {}, {}},
        {"a value of 4 or less vanishes", {{{150, 100}, 4}}, {}},
        {"a lone 5", {{{150, 100}, 5}}, {{{150, 99}, 1}, {{149, 100}, 1}, {{150, 100}, 1}}},
        {"a lone 64",
         {{{150, 100}, 64}},
         {{{150, 99}, 12},
          {{151, 99}, 2},
          {{149, 100}, 12},
          {{150, 100}, 17},
          {{151, 100}, 3},
          {{149, 101}, 2},
          {{150, 101}, 3},
          {{151, 101}, 1}}},
    };
    checkpasses(cases, novaflux::interpol);
}

TEST_F(glow, UniformBufferIsUnchanged) {
    for (uint8_t value : {37, 64, 255}) { // 255: the sum 1275 needs more than a byte
        buf.fill(value);
        novaflux::interpol();
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [&](uint8_t b) { return b == value; }))
            << int{value};
    }
}

// A freshly drawn star block after one pass, at the corners of where such a block can sit and
// in the middle.
TEST_F(glow, OnePassOverAStarBlock) {
    // Columns x-2..x+3 of rows y-2..y+3.
    // clang-format off
    const int expect[6][6] = {
        { 0, 12, 15, 15,  3, 0},
        {12, 43, 50, 38,  8, 1},
        {15, 50, 58, 44, 10, 2},
        {15, 38, 44, 30,  8, 2},
        { 3,  8, 10,  8,  3, 1},
        { 0,  1,  2,  2,  1, 0},
    };
    // clang-format on
    for (const cell& at :
         {cell{150, 100}, cell{5, 5}, cell{315, 195}, cell{5, 195}, cell{315, 5}}) {
        const auto [x, y] = at;
        SCOPED_TRACE(::testing::Message() << "block at " << x << "," << y);
        buf.fill(0);
        block(x, y);
        novaflux::interpol();
        std::map<cell, int> want;
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                if (expect[r][c]) want[{x - 2 + c, y - 2 + r}] = expect[r][c];
        EXPECT_EQ(nonzero(), want);
    }
}

TEST_F(glow, AStarBlockFadesOutWithinSixteenPassesAndStaysNearby) {
    const int x = 150, y = 100;
    block(x, y);
    const int maxima[] = {58, 44, 33, 25, 20, 16, 13, 11, 9, 7, 6, 5, 3, 2, 1, 0};
    for (int pass = 1; pass <= 16; ++pass) {
        novaflux::interpol();
        const auto cells = nonzero();
        int top = 0;
        for (const auto& [at, value] : cells) {
            top = std::max(top, value);
            EXPECT_TRUE(at.first >= x - 4 && at.first <= x + 3 && at.second >= y - 4 &&
                        at.second <= y + 3)
                << "pass " << pass << " reached " << at.first << "," << at.second;
        }
        EXPECT_EQ(top, maxima[pass - 1]) << "pass " << pass;
    }
    EXPECT_TRUE(nonzero().empty());
}

// A star drawn across column 0 or 319 leaves 64 in the border for good; it keeps feeding its
// neighbours until they settle.
TEST_F(glow, BorderValueIsKeptAndItsGlowSettles) {
    struct bordercase {
        cell at;
        std::map<cell, int> settled;
    };
    const bordercase cases[] = {
        {{0, 100},
         {{{0, 100}, 64},
          {{1, 99}, 4},
          {{2, 99}, 1},
          {{1, 100}, 18},
          {{2, 100}, 4},
          {{1, 101}, 4},
          {{2, 101}, 1}}},
        {{319, 100},
         {{{319, 100}, 64},
          {{318, 99}, 4},
          {{317, 99}, 1},
          {{318, 100}, 18},
          {{317, 100}, 4},
          {{318, 101}, 4},
          {{317, 101}, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.first);
        buf.fill(0);
        v(c.at.first, c.at.second) = 64;
        for (int pass = 1; pass <= 4; ++pass) {
            novaflux::interpol();
            ASSERT_EQ(v(c.at.first, c.at.second), 64) << "pass " << pass;
        }
        EXPECT_EQ(nonzero(), c.settled) << "after the fourth pass";
        for (int pass = 5; pass <= 30; ++pass)
            novaflux::interpol();
        EXPECT_EQ(nonzero(), c.settled) << "and from then on";
    }
}

TEST_F(glow, BorderIsNeverWrittenWhateverItHolds) {
    // Distinct values everywhere, so a write to any border cell shows as a changed byte.
    for (int k = 0; k < frame::screensize; ++k)
        buf[k] = static_cast<uint8_t>(1 + (k * 7) % 200);
    const auto before = buf;
    for (int pass = 0; pass < 3; ++pass)
        novaflux::interpol();
    for (int c = 0; c < 320; ++c) {
        ASSERT_EQ(v(c, 0), before[c]) << "row 0, column " << c;
        ASSERT_EQ(v(c, 199), before[199 * 320 + c]) << "row 199, column " << c;
    }
    for (int r = 0; r < 200; ++r) {
        ASSERT_EQ(v(0, r), before[r * 320]) << "column 0, row " << r;
        ASSERT_EQ(v(319, r), before[r * 320 + 319]) << "column 319, row " << r;
    }
    EXPECT_NE(buf, before) << "the filter area itself was averaged";
}

} // namespace
