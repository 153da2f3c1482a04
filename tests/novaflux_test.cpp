// The star field: fixed-point rounding, placement from the random source, a star's motion, its
// box and depth tests and where it is drawn, the palette ramp, and the whole effect run through
// the shell (in process and as the real program).
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

#include "frame/frame.h"
#include "frame/keys.h"
#include "frame/random.h"
#include "novaflux/effect.h"
#include "novaflux/fixed.h"
#include "novaflux/stars.h"
#include "proc.h"
#include "programs.h"
#include "testhost.h"

namespace {

using fxtest::cell;
using novaflux::fixed;

constexpr uint32_t lcgmul = 134775813u;

// The state before a setstar that places a star at whole column c, row r, depth d: searched
// among the states whose first draw gives the column, then stepped back once.
uint32_t seedfor(int c, int r, int d) {
    const auto draw = [](uint32_t s, uint32_t n) {
        return static_cast<int>((uint64_t{s} * n) >> 32);
    };
    uint32_t inv = lcgmul; // inverse of the multiplier mod 2^32, by Newton's iteration
    for (int k = 0; k < 5; ++k)
        inv *= 2 - lcgmul * inv;
    const uint64_t first = ((uint64_t{uint32_t(c - 80)} << 32) + 159) / 160;
    for (uint64_t s1 = first; draw(static_cast<uint32_t>(s1), 160) == c - 80; ++s1) {
        const uint32_t s2 = static_cast<uint32_t>(s1) * lcgmul + 1, s3 = s2 * lcgmul + 1;
        if (draw(s2, 100) == r - 50 && draw(s3, 32) == d - 32)
            return (static_cast<uint32_t>(s1) - 1) * inv;
    }
    ADD_FAILURE() << "no state places " << c << "," << r << "," << d;
    return 0;
}

struct stars : fxtest::screentest {
    // Star 1 placed by setstar, as initstars would; the next placement is set up to land on
    // (nc, nr, nd) so a re-placement can be told from the star's own position.
    void place(int c, int r, int d, int nc = 200, int nr = 120, int nd = 40) {
        frame::RandSeed = seedfor(c, r, d);
        novaflux::setstar(1);
        ASSERT_EQ(novaflux::x[1], c * 512);
        ASSERT_EQ(novaflux::y[1], r * 512);
        ASSERT_EQ(novaflux::z[1], d * 512);
        frame::RandSeed = seedfor(nc, nr, nd);
    }
    void handplace(fixed px, fixed py, fixed pz) {
        novaflux::x[1] = px;
        novaflux::y[1] = py;
        novaflux::z[1] = pz;
        frame::RandSeed = seedfor(200, 120, 40);
    }
    bool replaced() const {
        return novaflux::x[1] == 200 * 512 && novaflux::y[1] == 120 * 512 &&
               novaflux::z[1] == 40 * 512 - 128;
    }
};

TEST(fixedpoint, DivisionTruncatesTowardZeroAndMultiplicationFloors) {
    struct opcase {
        fixed a, b, want;
    };
    for (const opcase c : {opcase{-40448, 32256, -642}, // rounding down would give -643
                           opcase{40448, 32256, 642}, opcase{512, 1024, 256}, opcase{-1, 1024, 0},
                           opcase{INT32_MIN, 512, INT32_MIN}, opcase{-512, -1024, 256}}) {
        EXPECT_EQ(novaflux::fixdiv(c.a, c.b), c.want) << c.a << " / " << c.b;
    }
    for (const opcase c : {opcase{1536, 1024, 3072}, opcase{-1, 256, -1}, opcase{1, 256, 0},
                           opcase{-1536, 1024, -3072}, opcase{-3, -256, 1},
                           opcase{INT32_MAX, 1024, -2}}) { // the last wraps, unchecked
        EXPECT_EQ(novaflux::fixmul(c.a, c.b), c.want) << c.a << " * " << c.b;
    }
}

fixed dividend, divisor;
void divide() {
    novaflux::fixdiv(dividend, divisor);
}
void moveone() {
    novaflux::movestar(1);
}

TEST(fixedpoint, FaultsAndOverflowsAreErrorExits) {
    struct faultcase {
        const char* name;
        frame::hook hook;
        fixed a, b;
        int code;
        const char* where;
    };
    const faultcase cases[] = {
        {"zero divisor", divide, 512, 0, 200, "fixdiv"},
        {"quotient above 32 bits", divide, INT32_MIN, -512, 200, "fixdiv"},
        {"quotient below 32 bits", divide, INT32_MIN, 256, 200, "fixdiv"},
        // A star far outside its range: the first subtraction 81920 - x overflows.
        {"movestar's subtraction", moveone, INT32_MIN, 0, 215, "movestar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dividend = c.a;
        divisor = c.b;
        novaflux::x[1] = c.a;
        novaflux::y[1] = 51200;
        novaflux::z[1] = 512;
        fxtest::testhost h({{3, frame::keys::esccode}});
        EXPECT_EQ(fxtest::run({"NOVAFLUX", nullptr, nullptr, nullptr, c.hook}, h), c.code);
        // An error exit releases nothing; the test does.
        h.freescreen(frame::vscreen);
        frame::vscreen = nullptr;
        EXPECT_NE(h.out.find("error " + std::to_string(c.code) + " in " + c.where),
                  std::string::npos)
            << h.out;
    }
}

TEST_F(stars, DepthDecrementIsUncheckedAndWraps) {
    handplace(81920, 51200, INT32_MIN + 64);
    novaflux::movestar(1);
    EXPECT_EQ(novaflux::z[1], INT32_MAX - 63);
}

TEST_F(stars, CornerStarThroughItsFifteenthStep) {
    place(80, 50, 32);
    const uint32_t seed = frame::RandSeed;
    novaflux::movestar(1);
    EXPECT_EQ(novaflux::x1, 1280);
    EXPECT_EQ(novaflux::y1, 800);
    EXPECT_EQ(novaflux::x[1], 39680);
    EXPECT_EQ(novaflux::y[1], 24800);
    EXPECT_EQ(novaflux::x2, 75);
    EXPECT_EQ(novaflux::y2, 46);
    EXPECT_EQ(novaflux::z[1], 16256);
    std::map<cell, int> drawn;
    for (int r = 45; r <= 47; ++r)
        for (int c = 74; c <= 76; ++c)
            drawn[{c, r}] = 64;
    EXPECT_EQ(nonzero(), drawn) << "colour 64 around the stepped-beyond position";

    for (int step = 2; step <= 14; ++step) {
        novaflux::movestar(1);
        ASSERT_EQ(novaflux::z[1], 16384 - 128 * step) << "step " << step;
        ASSERT_EQ(frame::RandSeed, seed) << "re-placed early, in step " << step;
    }
    buf.fill(0);
    novaflux::movestar(1);
    EXPECT_EQ(novaflux::x2, 25);
    EXPECT_EQ(novaflux::y2, 15);
    EXPECT_TRUE(replaced()) << "row 15 fails the top bound; the depth is lost after placing";
    drawn.clear();
    for (int r = 14; r <= 16; ++r)
        for (int c = 24; c <= 26; ++c)
            drawn[{c, r}] = 64;
    EXPECT_EQ(nonzero(), drawn) << "drawn at the old position, not at the new placement";
}

// How long a star lives and where it is drawn in the step that re-places it.
TEST_F(stars, LifetimesAndLastPositions) {
    struct lifecase {
        const char* name;
        int c, r, d;
        bool placedduringstep; // placed by movestar, so its depth is 128 less when it first moves
        int life, lastc, lastr;
        std::vector<cell> wrapped; // cells of the last block that land on the opposite edge
    };
    const lifecase cases[] = {
        {"centre, depth 32", 160, 100, 32, false, 125, 160, 100, {}},
        {"centre, depth 63", 160, 100, 63, false, 249, 160, 100, {}},
        {"centre, depth 32, placed during a step", 160, 100, 32, true, 124, 160, 100, {}},
        {"column 161, depth 63: the longest off-centre life",
         161,
         100,
         63,
         false,
         182,
         312,
         100,
         {}},
        {"column 159, depth 33: drawn at column 0",
         159,
         100,
         33,
         false,
         96,
         0,
         100,
         {{319, 98}, {319, 99}, {319, 100}}},
        {"column 161, depth 33: the mirror, drawn at column 319",
         161,
         100,
         33,
         false,
         96,
         319,
         100,
         {{0, 100}, {0, 101}, {0, 102}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.placedduringstep) {
            // A star at its last depth is re-placed by its first step, onto the case's start.
            handplace(81920, 51200, 512);
            frame::RandSeed = seedfor(c.c, c.r, c.d);
            novaflux::movestar(1);
            ASSERT_EQ(novaflux::x[1], c.c * 512);
            ASSERT_EQ(novaflux::y[1], c.r * 512);
            ASSERT_EQ(novaflux::z[1], c.d * 512 - 128);
            frame::RandSeed = seedfor(200, 120, 40);
        } else {
            place(c.c, c.r, c.d);
        }
        const uint32_t seed = frame::RandSeed;
        int step = 0;
        while (frame::RandSeed == seed && step < 1000) {
            ++step;
            buf.fill(0);
            novaflux::movestar(1);
            if (c.c == 160) {
                ASSERT_EQ(novaflux::x1, 0);
                ASSERT_EQ(novaflux::y1, 0);
                ASSERT_EQ(novaflux::x2, 160) << "step " << step;
                ASSERT_EQ(novaflux::y2, 100) << "step " << step;
            }
        }
        EXPECT_EQ(step, c.life);
        EXPECT_TRUE(replaced());
        EXPECT_EQ(novaflux::x2, c.lastc);
        EXPECT_EQ(novaflux::y2, c.lastr);
        for (const auto& [wc, wr] : c.wrapped)
            EXPECT_EQ(v(wc, wr), 64) << wc << "," << wr;
        EXPECT_EQ(nonzero().size(), 9u) << "one whole block, nothing outside the buffer";
    }
}

// Each bound of the box from a hand-placed star one step away from it (depth 63; worked by
// hand: column 21 steps 1129/512 and is drawn at 8494/512 = 16.6).
TEST_F(stars, BoxBoundsAreInclusive) {
    struct boundcase {
        int c, r; // whole-pixel start
        bool column;
        int drawn;
        bool kept;
    };
    const boundcase cases[] = {
        {21, 100, true, 16, true},    {20, 100, true, 15, false},    {300, 100, true, 304, true},
        {301, 100, true, 305, false}, {160, 19, false, 16, true},    {160, 18, false, 15, false},
        {160, 182, false, 184, true}, {160, 183, false, 185, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.c << "," << c.r);
        handplace(c.c * 512, c.r * 512, 63 * 512);
        novaflux::movestar(1);
        EXPECT_EQ(c.column ? novaflux::x2 : novaflux::y2, c.drawn);
        EXPECT_EQ(replaced(), !c.kept);
        if (c.kept) {
            EXPECT_EQ(novaflux::z[1], 63 * 512 - 128);
        }
    }
}

TEST_F(stars, PlacementsFromATimeOfDaySeed) {
    frame::RandSeed = 0x0F190A1E; // randomize at 10:30:15.25
    novaflux::initstars();
    const std::array<std::array<int, 3>, 3> first = {{{153, 75, 51}, {168, 99, 38}, {161, 52, 40}}};
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(novaflux::x[n], first[n - 1][0] * 512) << "star " << n;
        EXPECT_EQ(novaflux::y[n], first[n - 1][1] * 512) << "star " << n;
        EXPECT_EQ(novaflux::z[n], first[n - 1][2] * 512) << "star " << n;
    }
    for (int n = 1; n <= novaflux::max; ++n) {
        EXPECT_TRUE(novaflux::x[n] >= 80 * 512 && novaflux::x[n] <= 239 * 512 &&
                    novaflux::x[n] % 512 == 0);
        EXPECT_TRUE(novaflux::y[n] >= 50 * 512 && novaflux::y[n] <= 149 * 512 &&
                    novaflux::y[n] % 512 == 0);
        EXPECT_TRUE(novaflux::z[n] >= 32 * 512 && novaflux::z[n] <= 63 * 512 &&
                    novaflux::z[n] % 512 == 0);
    }
    uint32_t s = 0x0F190A1E;
    for (int k = 0; k < 180; ++k)
        s = s * lcgmul + 1;
    EXPECT_EQ(frame::RandSeed, s) << "three draws per star";
}

TEST_F(stars, ReplacedStarsDrawInAscendingOrder) {
    // Stars 1 and 2 both at their last depth: star 1 takes the first three draws.
    for (int n = 1; n <= novaflux::max; ++n) {
        novaflux::x[n] = 81920;
        novaflux::y[n] = 51200;
        novaflux::z[n] = n <= 2 ? 512 : 32256;
    }
    frame::RandSeed = 0x0F190A1E;
    novaflux::movestars();
    EXPECT_EQ(novaflux::x[1], 153 * 512);
    EXPECT_EQ(novaflux::z[1], 51 * 512 - 128);
    EXPECT_EQ(novaflux::x[2], 168 * 512);
    EXPECT_EQ(novaflux::z[2], 38 * 512 - 128);
    EXPECT_EQ(novaflux::x[3], 81920) << "not re-placed";
    EXPECT_EQ(nonzero().size(), 9u) << "all sixty drawn on the centre";
}

TEST_F(stars, PaletteRampIs65AscendingEntries) {
    // Entries 1 to 7 are pure blue.
    const std::map<int, fxtest::rgbentry> samples = {
        {0, {0, 0, 0}},     {1, {0, 0, 1}},    {2, {0, 0, 2}},     {3, {0, 0, 3}},
        {4, {0, 0, 4}},     {5, {0, 0, 5}},    {6, {0, 0, 6}},     {7, {0, 0, 7}},
        {8, {1, 1, 8}},     {16, {4, 4, 16}},  {32, {16, 16, 32}}, {48, {36, 36, 48}},
        {63, {62, 62, 63}}, {64, {64, 64, 64}}};
    checkramp(novaflux::starpalette, samples);
}

// The real hooks over many frames from several seeds: what must hold after every frame step.
TEST_F(stars, RealEffectKeepsItsInvariants) {
    const frame::effectdef fx = novaflux::effect();
    ASSERT_EQ(fx.title, "NOVAFLUX");
    ASSERT_EQ(fx.seedrandom, &frame::randomize);
    ASSERT_NE(fx.nextframe, nullptr);
    for (uint32_t seed : {0x0F190A1Eu, 0u, 0xDEADBEEFu}) {
        SCOPED_TRACE(seed);
        buf.fill(0);
        frame::RandSeed = seed;
        fx.placeobjects();
        for (int step = 1; step <= 1500; ++step) {
            fx.nextframe();
            ASSERT_LE(*std::max_element(buf.begin(), buf.end()), 64);
            for (int c = 0; c < 320; ++c)
                ASSERT_TRUE(v(c, 0) == 0 && v(c, 199) == 0) << step;
            for (int r = 0; r < 200; ++r) {
                ASSERT_TRUE(v(0, r) == 0 || v(0, r) == 64) << "step " << step;
                ASSERT_TRUE(v(319, r) == 0 || v(319, r) == 64) << "step " << step;
            }
            for (int n = 1; n <= novaflux::max; ++n) {
                ASSERT_EQ(novaflux::z[n] % 128, 0);
                ASSERT_TRUE(novaflux::z[n] >= 384 && novaflux::z[n] <= 32256 - 128);
            }
        }
    }
}

frame::clocktime at(int h, int m, int s, int cs) {
    return {uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(cs)};
}

// The first frame shown is the cleared buffer; the second is the first frame step's.
std::vector<std::vector<uint8_t>> firstframes(frame::clocktime t) {
    fxtest::testhost h({{4, frame::keys::esccode}});
    h.settime(t);
    EXPECT_EQ(fxtest::run(novaflux::effect(), h), 0);
    EXPECT_EQ(h.frames.size(), 3u);
    EXPECT_NE(h.out.find("NOVAFLUX"), std::string::npos);
    return h.frames;
}

TEST(effect, TimeOfDayDecidesTheStarPattern) {
    fxtest::testhost esc({{1, frame::keys::esccode}});
    esc.settime(at(10, 30, 15, 25));
    EXPECT_EQ(fxtest::run(novaflux::effect(), esc), 0);
    EXPECT_EQ(novaflux::x[1], 78336) << "randomize, then initstars, and no frame step";
    EXPECT_EQ(novaflux::y[1], 38400);
    EXPECT_EQ(novaflux::z[1], 26112);

    const auto a = firstframes(at(10, 30, 15, 25));
    const auto b = firstframes(at(10, 30, 15, 25));
    const auto c = firstframes(at(10, 30, 15, 26));
    const auto d = firstframes(at(23, 59, 59, 99));
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(std::all_of(a[0].begin(), a[0].end(), [](uint8_t p) { return p == 0; }));
    EXPECT_EQ(a, b) << "same time, same frames";
    EXPECT_NE(a[1], c[1]) << "one hundredth later, other stars";
    EXPECT_NE(a[1], d[1]);
}

TEST(effect, ProgramRunsOnTheHeadlessDisplay) {
    fxtest::procoptions o;
    o.env = {"FX_DISPLAY=headless", "FX_KEYS=30:01"};
    const auto r = fxtest::runproc(NOVAFLUX_BIN, o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, fxtest::banner("NOVAFLUX"));
    EXPECT_TRUE(r.err.empty()) << r.err;
}

} // namespace
