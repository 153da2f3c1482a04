// A fixture for the effects' pure code: a frame buffer of the test's own as vscreen, and a
// recording host current for the palette and the error exits; with the checks both effects'
// tests make of it (one pass over small fixtures, the palette ramp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "testhost.h"

namespace fxtest {

using cell = std::pair<int, int>; // column, row
using rgbentry = std::array<uint8_t, 3>;

// One pass over a small fixture: the cells set before (every other one 0), and every non-zero
// cell after.
struct passcase {
    const char* name;
    std::vector<std::pair<cell, int>> before;
    std::map<cell, int> after;
};

struct screentest : ::testing::Test {
    std::array<uint8_t, frame::screensize> buf{};
    testhost host;

    void SetUp() override {
        frame::vscreen = buf.data();
        frame::use(&host, &host);
    }
    void TearDown() override { frame::vscreen = nullptr; }
    uint8_t& v(int c, int r) { return buf[r * 320 + c]; }
    // Every non-zero cell with its value.
    std::map<cell, int> nonzero() const {
        std::map<cell, int> m;
        for (int k = 0; k < frame::screensize; ++k)
            if (buf[k]) m[{k % 320, k / 320}] = buf[k];
        return m;
    }
    // Runs pass once over each case's fixture and compares every non-zero cell.
    void checkpasses(const std::vector<passcase>& cases, void (*pass)()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            buf.fill(0);
            for (const auto& [at, value] : c.before)
                v(at.first, at.second) = static_cast<uint8_t>(value);
            pass();
            EXPECT_EQ(nonzero(), c.after);
        }
    }
    // palette programs entries 0 to 64 in that order, the samples among them as given, and no
    // other entry.
    void checkramp(void (*palette)(), const std::map<int, rgbentry>& samples) {
        palette();
        std::vector<std::string> expect;
        for (int k = 0; k <= 64; ++k)
            expect.push_back("rgb " + std::to_string(k));
        EXPECT_EQ(host.log, expect);
        for (const auto& [k, rgb] : samples)
            EXPECT_EQ(host.palette()[k], rgb) << k;
        for (int k = 65; k < 256; ++k)
            ASSERT_EQ(host.palette()[k], rgbentry{}) << k;
    }
};

} // namespace fxtest
