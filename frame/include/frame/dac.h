// What a VGA DAC shows for the component bytes a program sends: it keeps the low 6 bits and
// drives them at its own depth. Every display and the capture tool convert through this.
#pragma once

#include <array>
#include <cstdint>

namespace frame {

// 6-bit DAC value to 8 bits: only the low 6 bits count (64 shows as 0), 63 becomes 255.
constexpr uint8_t dac8(uint8_t v) {
    v &= 63;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

// The palette as sent by setrgb (raw bytes); entries never programmed stay black.
using rawpalette = std::array<std::array<uint8_t, 3>, 256>;

constexpr rgb dacrgb(const std::array<uint8_t, 3>& entry) {
    return {dac8(entry[0]), dac8(entry[1]), dac8(entry[2])};
}

} // namespace frame
