// The 256-colour palette's stand-ins: for each of the 2^18 DAC colours, the pair of cube or grey
// entries and the share of the second that, dithered, come closest in OKLab.
#include "terminal/termcolour.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "frame/dac.h"
#include "frame/picture.h"

namespace terminal {

namespace {

struct srgbmaker : srgb16 {
    srgbmaker() {
        for (int c = 0; c < 256; ++c)
            light[c] = static_cast<uint16_t>(std::lround(frame::srgblight(c / 255.0) * 65535.0));
        int c = 0;
        for (int l = 0; l < 65536; ++l) {
            while (c < 255 && l > frame::srgblight((c + 0.5) / 255.0) * 65535.0)
                ++c;
            code[l] = static_cast<uint8_t>(c);
        }
    }
};

// The 256-colour palette's cube levels; indexes 0..15 are left out, they follow the user's theme.
constexpr uint8_t cubelevel[6] = {0, 95, 135, 175, 215, 255};

struct lab {
    double l, a, b;
};

lab oklab(const std::array<double, 3>& c) {
    const double l = std::cbrt(0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2]);
    const double m = std::cbrt(0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2]);
    const double s = std::cbrt(0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double distance(const lab& x, const lab& y) {
    return std::hypot(x.l - y.l, x.a - y.a, x.b - y.b);
}

// Linear light of the 256-colour palette's entries 16..255.
struct xtermlight {
    std::array<std::array<double, 3>, 256> rgb{};
    xtermlight() {
        for (int n = 16; n < 256; ++n) {
            int c[3];
            if (n >= 232) {
                c[0] = c[1] = c[2] = 8 + 10 * (n - 232);
            } else {
                c[0] = cubelevel[(n - 16) / 36];
                c[1] = cubelevel[(n - 16) / 6 % 6];
                c[2] = cubelevel[(n - 16) % 6];
            }
            for (int k = 0; k < 3; ++k)
                rgb[n][k] = frame::srgblight(c[k] / 255.0);
        }
    }
};

const xtermlight& xterm() {
    static const xtermlight t;
    return t;
}

// A 4x4 ordered pattern: over any 4x4 dots each threshold 0..15 occurs once.
constexpr uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Besides the error of the average, the eye sees the dots themselves: a colour far from the
// target (a green dot in an orange flame) costs in its share, by this weight.
constexpr double noiseweight = 0.1;

// The mix of v, chosen among the cube colours around it and the greys around its light, packed
// a | b << 8 | k << 16 with bit 24 set to tell a chosen entry from an empty one.
uint32_t choosemix(uint32_t v) {
    std::array<double, 3> t;
    const uint32_t part[3] = {v >> 12, v >> 6 & 63, v & 63};
    for (int k = 0; k < 3; ++k)
        t[k] = frame::srgblight(frame::dac8(static_cast<uint8_t>(part[k])) / 255.0);
    const lab want = oklab(t);
    const auto& x = xterm().rgb;

    int cand[10], n = 0;
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        int j = 0;
        while (j < 4 && x[16 + 36 * (j + 1)][0] <= t[k])
            ++j;
        lo[k] = j;
        hi[k] = t[k] > x[16 + 36 * j][0] ? j + 1 : j;
    }
    // Dots of another hue read as noise of their own (green specks in a flame): a candidate
    // keeps the order of the target's components. Greys keep any order.
    auto fits = [&](const std::array<double, 3>& c) {
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                if (t[p] > t[q] && c[p] < c[q]) return false;
        return true;
    };
    for (int c = 0; c < 8; ++c) {
        const int r = c & 1 ? hi[0] : lo[0], g = c & 2 ? hi[1] : lo[1], b = c & 4 ? hi[2] : lo[2];
        const int idx = 16 + 36 * r + 6 * g + b;
        if (fits(x[idx]) && std::find(cand, cand + n, idx) == cand + n) cand[n++] = idx;
    }
    const double y = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
    int g = 0;
    while (g < 23 && x[233 + g][0] <= y)
        ++g;
    cand[n++] = 232 + g;
    if (g < 23) cand[n++] = 233 + g;

    lab candlab[10];
    for (int i = 0; i < n; ++i)
        candlab[i] = oklab(x[cand[i]]);
    double best = 1e9;
    uint32_t pick = 0;
    for (int i = 0; i < n; ++i) {
        const double far = distance(candlab[i], want);
        for (int j = i; j < n; ++j) {
            const auto& a = x[cand[i]];
            const auto& b = x[cand[j]];
            const double farb = distance(candlab[j], want);
            double dot = 0, len = 0;
            for (int k = 0; k < 3; ++k) {
                dot += (t[k] - a[k]) * (b[k] - a[k]);
                len += (b[k] - a[k]) * (b[k] - a[k]);
            }
            const int k0 = len > 0 ? std::clamp(static_cast<int>(16 * dot / len), 0, 16) : 0;
            for (int k = k0; k <= std::min(k0 + 1, 16); ++k) {
                std::array<double, 3> m;
                for (int c = 0; c < 3; ++c)
                    m[c] = (a[c] * (16 - k) + b[c] * k) / 16;
                const double d =
                    distance(oklab(m), want) + noiseweight * (far * (16 - k) + farb * k) / 16;
                if (d < best) {
                    best = d;
                    pick = static_cast<uint32_t>(cand[i] | cand[j] << 8 | k << 16);
                }
            }
        }
    }
    return pick | 1u << 24;
}

// The mixes of every 18-bit colour, chosen on first use; shared by all encoders since they depend
// on nothing else. Relaxed atomics: two encoders racing on an entry store the same value.
std::atomic<uint32_t> mixes[1 << 18];

uint32_t packedmix(uint32_t v) {
    uint32_t m = mixes[v].load(std::memory_order_relaxed);
    if (m == 0) {
        m = choosemix(v);
        mixes[v].store(m, std::memory_order_relaxed);
    }
    return m;
}

} // namespace

const srgb16& srgbtables() {
    static const srgbmaker t;
    return t;
}

mix mixof(uint32_t v) {
    const uint32_t m = packedmix(v);
    return {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8),
            static_cast<uint8_t>(m >> 16 & 31)};
}

uint8_t ditherdot(uint32_t v, size_t x, size_t y) {
    const uint32_t m = packedmix(v);
    return static_cast<uint8_t>(bayer[y & 3][x & 3] < (m >> 16 & 31) ? m >> 8 : m);
}

uint8_t flatdot(uint32_t v) {
    const uint32_t m = packedmix(v);
    return static_cast<uint8_t>((m >> 16 & 31) > 8 ? m >> 8 : m);
}

} // namespace terminal
