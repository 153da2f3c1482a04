// The frame layer: fat-pixel addressing (interior, wrap at the side columns, dropped cells past
// the buffer's ends), clearing, and what showscreen hands the display.
#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "testhost.h"

namespace {

using frame::vscreen;

// The buffer sits between guard bytes, so a write just past either end shows as an index below 0
// or from 64000 on.
class framelayer : public ::testing::Test {
  protected:
    static constexpr int guard = 2 * 320;
    void SetUp() override {
        mem.fill(0);
        vscreen = buf.data();
        frame::use(&host, &host);
    }
    void TearDown() override { vscreen = nullptr; }
    std::set<int> written() const {
        std::set<int> s;
        for (int k = 0; k < int(mem.size()); ++k)
            if (mem[k]) s.insert(k - guard);
        return s;
    }
    void fill(uint8_t v) { std::fill(buf.begin(), buf.end(), v); }
    std::array<uint8_t, frame::screensize + 2 * guard> mem{};
    std::span<uint8_t, frame::screensize> buf{mem.data() + guard, frame::screensize};
    fxtest::quiethost host;
};

int at(int col, int row) {
    return row * 320 + col;
}

struct fatcase {
    const char* name;
    int16_t x, y;
    std::set<int> cells;
};

TEST_F(framelayer, FatPixelWritesExactlyItsCellsWrappingAtSidesAndDroppingOutside) {
    const std::vector<fatcase> cases = {
        {"top-left interior", 1, 1, {0, 1, 2, 320, 321, 322, 640, 641, 642}},
        {"bottom-right interior ends at 63999",
         318,
         198,
         {at(317, 197), at(318, 197), at(319, 197), at(317, 198), at(318, 198), at(319, 198),
          at(317, 199), at(318, 199), 63999}},
        // Column 0: the left column lands on column 319 of the rows above.
        {"column 0 wraps left",
         0,
         100,
         {at(0, 99), at(1, 99), at(0, 100), at(1, 100), at(0, 101), at(1, 101), at(319, 98),
          at(319, 99), at(319, 100)}},
        // Column 319: the right column lands on column 0 of the rows below.
        {"column 319 wraps right",
         319,
         100,
         {at(318, 99), at(319, 99), at(318, 100), at(319, 100), at(318, 101), at(319, 101),
          at(0, 100), at(0, 101), at(0, 102)}},
        {"row 0 drops the row above", 5, 0, {4, 5, 6, at(4, 1), at(5, 1), at(6, 1)}},
        {"row 199 drops the row below",
         5,
         199,
         {at(4, 198), at(5, 198), at(6, 198), at(4, 199), at(5, 199), at(6, 199)}},
        {"column 0 of row 1 drops index -1",
         0,
         1,
         {at(0, 0), at(1, 0), at(0, 1), at(1, 1), at(0, 2), at(1, 2), at(319, 0), at(319, 1)}},
        {"column 319 of row 198 drops index 64000",
         319,
         198,
         {at(318, 197), at(319, 197), at(318, 198), at(319, 198), at(318, 199), at(319, 199),
          at(0, 198), at(0, 199)}},
        {"far off screen writes nothing", 30000, 30000, {}},
        {"negative centre writes nothing", -5, -5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mem.fill(0);
        frame::putfatpixel(c.x, c.y, 7);
        EXPECT_EQ(written(), c.cells);
    }
}

TEST_F(framelayer, LaterFatPixelWinsSharedCells) {
    frame::putfatpixel(100, 100, 9);
    frame::putfatpixel(101, 100, 4);
    EXPECT_EQ(buf[at(99, 100)], 9);
    EXPECT_EQ(buf[at(100, 100)], 4);
    EXPECT_EQ(buf[at(102, 101)], 4);
}

TEST_F(framelayer, ClearZeroesEverythingAndShowCopiesByteForByte) {
    fill(0xaa);
    frame::clearscreen();
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));

    // One lone byte at index k must reach the display at column k % 320, row k / 320.
    for (int k : {0, 319, 320, 31999, 63999}) {
        fill(0);
        buf[k] = 42;
        frame::showscreen();
        for (int j = 0; j < frame::screensize; ++j)
            ASSERT_EQ(host.vram()[j], j == k ? 42 : 0);
    }
}

TEST_F(framelayer, PaletteBytesReachTheDisplayUnchanged) {
    frame::setrgb(64, 64, 64, 64);
    frame::setrgb(3, 1, 2, 250);
    EXPECT_EQ(host.palette()[64], (std::array<uint8_t, 3>{64, 64, 64}));
    EXPECT_EQ(host.palette()[3], (std::array<uint8_t, 3>{1, 2, 250}));
}

} // namespace
