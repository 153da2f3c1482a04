// The 4:3 fit, the area weights and the sRGB transfer, for every display and the capture tool.
#include "frame/picture.h"

#include <algorithm>
#include <cmath>

namespace frame {

rect fit43(int w, int h, rounding how) {
    if (w < 1 || h < 1) return {};
    const int64_t W = w, H = h;
    const bool nearest = how == rounding::nearest;
    int64_t fw = W, fh = H;
    // Exactly 4:3 takes either branch to the same rectangle.
    if (3 * W <= 4 * H)
        fh = (3 * W + (nearest ? 2 : 0)) / 4;
    else
        fw = (4 * H + (nearest ? 1 : 0)) / 3;
    if (fw < 1 || fh < 1) return {};
    return {static_cast<int>((W - fw) / 2), static_cast<int>((H - fh) / 2), static_cast<int>(fw),
            static_cast<int>(fh)};
}

void areaweights::build(int src, int dst) {
    shares.clear();
    start.assign(static_cast<size_t>(dst) + 1, 0);
    for (int i = 0; i < dst; ++i) {
        start[i] = static_cast<uint32_t>(shares.size());
        const int64_t lo = int64_t{i} * src, hi = lo + src;
        for (int64_t x = lo / dst; x * dst < hi; ++x) {
            const int64_t wt = std::min(hi, (x + 1) * dst) - std::max(lo, x * dst);
            if (wt > 0) shares.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(wt)});
        }
    }
    start[dst] = static_cast<uint32_t>(shares.size());
}

double srgblight(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgbencoded(double l) {
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

} // namespace frame
