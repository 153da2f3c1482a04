// A fixture for the effects' pure code: a frame buffer of the test's own as vscreen, and a
// recording host current for the palette and the error exits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "testhost.h"

namespace fxtest {

using cell = std::pair<int, int>; // column, row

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
};

} // namespace fxtest
