// Picture arithmetic shared by every display and the capture tool: where the 4:3 picture sits in
// an area, the weights of an area average, and sRGB's transfer between codes and light. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace frame {

// w x h units with the top-left one at column x, row y.
struct rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const rect&) const = default;
};

// How the side of a fit that does not span its area is rounded from its exact 4:3 length.
enum class rounding : uint8_t { nearest, down };

// The largest 4:3 rectangle in an area of w x h square units, centred (offsets rounded down):
// one side spans the area, the other is rounded as told. Empty when w or h is below 1 or that
// side rounds to 0. Any int is safe (products in 64 bits).
rect fit43(int w, int h, rounding how = rounding::nearest);

// The weights of an area average of src source pixels onto dst output pixels of equal size:
// output i covers [i * src, (i + 1) * src) and source pixel x covers [x * dst, (x + 1) * dst),
// so output i's weights sum to src. Built at set-up (it allocates); read per frame.
class areaweights {
  public:
    struct share {
        uint16_t from;   // source pixel
        uint16_t weight; // the length it shares with the output pixel
    };

    // Replaces the weights with those of src onto dst; src 1..65535, dst 0..65535, unchecked.
    void build(int src, int dst);
    // Output pixel i's shares, in source order; i < dst, unchecked.
    std::span<const share> of(size_t i) const {
        return {shares.data() + start[i], shares.data() + start[i + 1]};
    }
    size_t size() const { return start.empty() ? 0 : start.size() - 1; }

  private:
    std::vector<share> shares;
    std::vector<uint32_t> start; // output i's shares begin at shares[start[i]]
};

// sRGB's transfer on components in 0..1: the linear light of an encoded value, and the encoded
// value of a light.
double srgblight(double encoded);
double srgbencoded(double light);

} // namespace frame
