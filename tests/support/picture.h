// What a screenshot of a demo shows: where its lit pixels lie and which colours it holds, for the
// tests that check a picture drawn on an X server.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "frame/dac.h"
#include "window/winpicture.h"
#include "xvfb.h"

namespace fxtest {

inline uint32_t key(frame::rgb c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The bounding box of the non-black pixels, and every colour found.
struct survey {
    int minx = 1 << 30, miny = 1 << 30, maxx = -1, maxy = -1;
    long lit = 0;
    std::set<uint32_t> colours;
};

inline survey look(const image& im, window::winrect area) {
    survey s;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x) {
            const frame::rgb c = im.at(x, y);
            s.colours.insert(key(c));
            if (key(c) == 0) continue;
            ++s.lit;
            s.minx = std::min(s.minx, x);
            s.maxx = std::max(s.maxx, x);
            s.miny = std::min(s.miny, y);
            s.maxy = std::max(s.maxy, y);
        }
    return s;
}

// The colours the DAC shows for a 65-entry ramp.
inline std::set<uint32_t> rampcolours(frame::rgb (*entry)(int)) {
    std::set<uint32_t> s;
    for (int i = 0; i <= 64; ++i) {
        const frame::rgb c = entry(i);
        s.insert(key(frame::dacrgb({c.r, c.g, c.b})));
    }
    return s;
}

// The colours of seen that are not in ramp, as hex, at most five.
inline std::string outside(const std::set<uint32_t>& seen, const std::set<uint32_t>& ramp) {
    std::string s;
    int n = 0;
    for (uint32_t c : seen) {
        if (ramp.count(c) || n++ == 5) continue;
        char hex[12];
        std::snprintf(hex, sizeof hex, "%06x ", c);
        s += hex;
    }
    return s;
}

} // namespace fxtest
