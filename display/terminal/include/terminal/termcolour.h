// The terminal's colour work: sRGB at 16 bits of light for the area averages, and the 256-colour
// palette's stand-ins for a DAC colour (two entries mixed by an ordered 4x4 dither, chosen by
// distance in OKLab). Pure: no I/O; the tables are made on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace terminal {

// sRGB both ways at 16 bits of light: the light of every 8-bit code and, for every light level,
// the nearest code. Codes are at least 19 levels apart, so code -> light -> code is exact and a
// flat area keeps its colour through an average.
struct srgb16 {
    std::array<uint16_t, 256> light;
    std::array<uint8_t, 65536> code;
};
const srgb16& srgbtables();

// A DAC colour as 18 bits: r << 12 | g << 6 | b, 6 bits each.
constexpr uint32_t dac18(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{r} << 12 | uint32_t{g} << 6 | b;
}

// The two-colour mix that shows a DAC colour best on a 256-colour terminal: palette entries a and
// b (16..255; the first 16 follow the user's theme), b on the dots whose threshold is below k
// (0..16), so a 4x4 patch averages (16 - k) a + k b in linear light.
struct mix {
    uint8_t a, b, k;
    bool operator==(const mix&) const = default;
};
// v as dac18 gives it; chosen on first use and kept, for every encoder (safe across threads).
mix mixof(uint32_t v);

// The palette entry that dot column x, row y of the picture shows for DAC colour v (dac18):
// its mix through the 4x4 ordered pattern, each threshold 0..15 once in any 4x4 dots.
uint8_t ditherdot(uint32_t v, size_t x, size_t y);
// The entry of v's mix with the larger share (a on a tie): v undithered, the same on every dot.
uint8_t flatdot(uint32_t v);

} // namespace terminal
