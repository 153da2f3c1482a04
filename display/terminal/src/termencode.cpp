// The terminal picture encoder: area-averaged resampling in linear light, quantisation to the
// terminal's colours, and the damage-tracked cell stream with the shortest cursor moves.
#include "terminal/termencode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "putbytes.h"

namespace terminal {

namespace {

using putbytes::putnum;
using putbytes::putstr;

// A cell's weights multiply to this: 320 across times 200 down.
constexpr uint32_t totalweight = uint32_t{frame::cols} * frame::rows;

// sRGB encoding both ways at 16 bits of light: the light of every 8-bit code and, for every
// light level, the nearest code. Codes are at least 19 levels apart, so code -> light -> code
// is exact and a flat area keeps its colour through the averaging.
struct srgbtables {
    std::array<uint16_t, 256> light;
    std::array<uint8_t, 65536> code;

    static double decode(double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }

    srgbtables() {
        for (int c = 0; c < 256; ++c)
            light[c] = static_cast<uint16_t>(std::lround(decode(c / 255.0) * 65535.0));
        int c = 0;
        for (int l = 0; l < 65536; ++l) {
            while (c < 255 && l > decode((c + 0.5) / 255.0) * 65535.0)
                ++c;
            code[l] = static_cast<uint8_t>(c);
        }
    }
};

const srgbtables& srgb() {
    static const srgbtables t;
    return t;
}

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
                rgb[n][k] = srgbtables::decode(c[k] / 255.0);
        }
    }
};

const xtermlight& xterm() {
    static const xtermlight t;
    return t;
}

// A 4x4 ordered pattern: over any 4x4 dots each threshold 0..15 occurs once.
constexpr uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The two-colour mix that shows colour v (6 bits a component, as the DAC keeps them) best on a
// 256-colour terminal: colours a and b, b on the dots whose threshold is below k (0..16), so a
// 4x4 patch averages (16 - k) a + k b in linear light. Chosen among the cube colours around v
// and the greys around its light by distance in OKLab. Packed a | b << 8 | k << 16, with bit 24
// set to tell a chosen entry from an empty one.
constexpr double noiseweight = 0.1;

uint32_t choosemix(uint32_t v) {
    std::array<double, 3> t;
    const uint32_t part[3] = {v >> 12, v >> 6 & 63, v & 63};
    for (int k = 0; k < 3; ++k)
        t[k] = srgbtables::decode(frame::dac8(static_cast<uint8_t>(part[k])) / 255.0);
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
                // Besides the error of the average, the eye sees the dots themselves: a colour
                // far from the target (a green dot in an orange flame) costs in its share.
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

uint32_t mixof(uint32_t v) {
    uint32_t m = mixes[v].load(std::memory_order_relaxed);
    if (m == 0) {
        m = choosemix(v);
        mixes[v].store(m, std::memory_order_relaxed);
    }
    return m;
}

int digits(int n) {
    return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5;
}

// "\e[" n final, with n left out when it is 1 (the default of relative moves).
uint8_t* putcsi(uint8_t* p, int n, char final) {
    *p++ = 0x1b;
    *p++ = '[';
    if (n != 1) p = putnum(p, n);
    *p++ = static_cast<uint8_t>(final);
    return p;
}

int csilen(int n) {
    return 3 + (n != 1 ? digits(n) : 0);
}

// One colour as SGR parameters: "2;R;G;B" or "5;N" after the 38 or 48.
uint8_t* putcolour(uint8_t* p, uint32_t c, colourdepth depth) {
    if (depth == colourdepth::truecolor) {
        *p++ = '2';
        *p++ = ';';
        p = putnum(p, static_cast<int>(c >> 16));
        *p++ = ';';
        p = putnum(p, static_cast<int>((c >> 8) & 0xff));
        *p++ = ';';
        return putnum(p, static_cast<int>(c & 0xff));
    }
    *p++ = '5';
    *p++ = ';';
    return putnum(p, static_cast<int>(c));
}

// Weights of the source pixels (0..src-1) under each of dst output pixels of equal size:
// output i covers [i * src, (i + 1) * src) and pixel x covers [x * dst, (x + 1) * dst).
void buildspans(int src, int dst, auto& spans, std::vector<uint32_t>& start) {
    spans.clear();
    start.assign(static_cast<size_t>(dst) + 1, 0);
    for (int i = 0; i < dst; ++i) {
        start[i] = static_cast<uint32_t>(spans.size());
        const long lo = long{i} * src, hi = lo + src;
        for (long x = lo / dst; x * dst < hi; ++x) {
            const long w = std::min(hi, (x + 1) * dst) - std::max(lo, x * dst);
            if (w > 0) spans.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(w)});
        }
    }
    start[dst] = static_cast<uint32_t>(spans.size());
}

} // namespace

termfit fitpicture(int cols, int rows) {
    if (cols <= 0 || rows <= 0) return {};
    const int pw = cols, ph = 2 * rows;
    termfit f;
    if (3 * pw <= 4 * ph) {
        f.w = pw;
        f.h = std::max(1, (3 * pw + 2) / 4);
    } else {
        f.h = ph;
        f.w = std::max(1, (4 * ph + 1) / 3);
    }
    f.x = (pw - f.w) / 2;
    f.y = (ph - f.h) / 2;
    return f;
}

void termencoder::resize(int c, int r, colourdepth depth) {
    srgb();
    termcols = std::max(c, 0);
    termrows = std::max(r, 0);
    mode = depth;
    areacols = std::min(termcols, maxcols);
    arearows = std::min(termrows, maxrows);
    areax = (termcols - areacols) / 2;
    areay = (termrows - arearows) / 2;
    place = fitpicture(areacols, arearows);
    black = depth == colourdepth::truecolor ? 0 : 16;

    const size_t w = static_cast<size_t>(place.w), h = static_cast<size_t>(place.h);
    buildspans(frame::cols, place.w, colspans, colstart);
    buildspans(frame::rows, place.h, rowspans, rowstart);
    rowsums.assign(frame::rows * w * 3, 0);
    acc.assign(w * 3, 0);
    dots.assign(w * h, 0);
    const size_t cells = static_cast<size_t>(areacols) * static_cast<size_t>(arearows);
    showntop.assign(cells, unknowncolour);
    shownbottom.assign(cells, unknowncolour);
    lastframe.assign(frame::screensize, 0);
    // Per cell at most a cursor move (14), both colours (36) and a glyph (3); per frame the
    // synchronized-update brackets and a clear.
    outsize = cells * 56 + 64;
    out = std::make_unique_for_overwrite<uint8_t[]>(outsize);
    invalidate();
}

void termencoder::invalidate() {
    std::fill(showntop.begin(), showntop.end(), unknowncolour);
    std::fill(shownbottom.begin(), shownbottom.end(), unknowncolour);
    fg = bg = unknowncolour;
    cursorknown = false;
    cleared = false;
    havelast = false;
}

termfit termencoder::fit() const {
    return {place.w, place.h, place.x + areax, place.y + 2 * areay};
}

void termencoder::resample(const uint8_t* pic) {
    const size_t w = static_cast<size_t>(place.w), h = static_cast<size_t>(place.h);
    const span* cs = colspans.data();
    const uint32_t* cstart = colstart.data();
    for (size_t y = 0; y < frame::rows; ++y) {
        const uint8_t* row = pic + y * frame::cols;
        uint32_t* o = rowsums.data() + y * w * 3;
        for (size_t i = 0; i < w; ++i) {
            uint32_t r = 0, g = 0, b = 0;
            for (uint32_t k = cstart[i]; k < cstart[i + 1]; ++k) {
                const uint16_t* l = linear[row[cs[k].from]];
                const uint32_t wt = cs[k].weight;
                r += l[0] * wt;
                g += l[1] * wt;
                b += l[2] * wt;
            }
            o[3 * i] = r;
            o[3 * i + 1] = g;
            o[3 * i + 2] = b;
        }
    }
    const auto& code = srgb().code;
    uint32_t* a = acc.data();
    for (size_t j = 0; j < h; ++j) {
        std::fill(acc.begin(), acc.end(), 0);
        for (uint32_t k = rowstart[j]; k < rowstart[j + 1]; ++k) {
            const uint32_t* src = rowsums.data() + rowspans[k].from * w * 3;
            const uint32_t wt = rowspans[k].weight;
            for (size_t n = 0; n < 3 * w; ++n)
                a[n] += src[n] * wt;
        }
        uint32_t* d = dots.data() + j * w;
        const uint8_t* pattern = bayer[(j + static_cast<size_t>(place.y)) & 3];
        for (size_t i = 0; i < w; ++i) {
            // At most 65535 * 64000 + 32000, inside 32 bits.
            const uint32_t r = code[(a[3 * i] + totalweight / 2) / totalweight];
            const uint32_t g = code[(a[3 * i + 1] + totalweight / 2) / totalweight];
            const uint32_t b = code[(a[3 * i + 2] + totalweight / 2) / totalweight];
            if (mode == colourdepth::truecolor) {
                d[i] = r << 16 | g << 8 | b;
            } else {
                // The codes of DAC colours keep the 6 DAC bits on top: flat areas hit their mix.
                const uint32_t m = mixof((r >> 2) << 12 | (g >> 2) << 6 | b >> 2);
                const uint32_t k = m >> 16 & 31;
                d[i] =
                    pattern[(i + static_cast<size_t>(place.x)) & 3] < k ? m >> 8 & 0xff : m & 0xff;
            }
        }
    }
}

// What writing a cell showing top over bottom costs with the colours in effect and no colour
// change, or none when it needs one.
int termencoder::rewritecost(uint32_t top, uint32_t bottom, int none) const {
    if (top == bottom) return bg == top ? 1 : fg == top && !plain ? 3 : none;
    return (fg == top && bg == bottom) || (fg == bottom && bg == top) ? 3 : none;
}

// Writes one cell showing top over bottom, by whichever glyph needs fewer colour changes: a
// space (background) or a full block (foreground) for one colour; the upper or the lower half
// block, which swap the roles of the two colours, for two. A colour in effect within the
// tolerance of the one wanted serves for it; what the cell then shows goes to shown*.
uint8_t* termencoder::putcell(uint8_t* p, uint32_t top, uint32_t bottom, uint32_t& showntop_,
                              uint32_t& shownbottom_) {
    if (near(bg, top) && near(bg, bottom)) {
        *p++ = ' ';
        showntop_ = shownbottom_ = bg;
        return p;
    }
    if (near(fg, top) && near(fg, bottom) && !plain) {
        showntop_ = shownbottom_ = fg;
        return putstr(p, "\xe2\x96\x88");
    }
    if (near(top, bottom)) {
        p = putstr(p, "\x1b[48;");
        p = putcolour(p, top, mode);
        *p++ = 'm';
        bg = top;
        *p++ = ' ';
        showntop_ = shownbottom_ = top;
        return p;
    }
    const int upper = !near(fg, top) + !near(bg, bottom),
              lower = !near(fg, bottom) + !near(bg, top);
    const bool swap = lower < upper;
    const uint32_t f = swap ? bottom : top, b = swap ? top : bottom;
    const bool setf = !near(fg, f), setb = !near(bg, b);
    if (setf || setb) {
        p = putstr(p, "\x1b[");
        if (setf) {
            p = putstr(p, "38;");
            p = putcolour(p, f, mode);
            if (setb) *p++ = ';';
            fg = f;
        }
        if (setb) {
            p = putstr(p, "48;");
            p = putcolour(p, b, mode);
            bg = b;
        }
        *p++ = 'm';
    }
    showntop_ = swap ? bg : fg;
    shownbottom_ = swap ? fg : bg;
    return putstr(p, swap ? "\xe2\x96\x84" : "\xe2\x96\x80");
}

// Moves the cursor to the absolute cell (row, col) by the shortest of: an absolute position,
// a vertical then a horizontal step, or, on the same row, writing the unchanged cells in between
// again when the colours in effect allow it.
void termencoder::moveto(int row, int col) {
    if (cursorknown && currow == row && curcol == col) return;
    const int cupcost = 3 + digits(row + 1) + (col > 0 ? 1 + digits(col + 1) : 0);
    int best = cupcost;
    enum { cup, steps, refill } how = cup;
    int vkind = 0, hkind = 0; // which vertical and horizontal step
    if (cursorknown) {
        const int dr = row - currow, dc = col - curcol;
        int vcost = 0;
        if (dr > 0) {
            vcost = dr;
            vkind = 1; // line feeds
            if (csilen(dr) < vcost) vcost = csilen(dr), vkind = 2;
        } else if (dr < 0) {
            vcost = csilen(-dr), vkind = 3;
        }
        if (dr != 0 && csilen(row + 1) < vcost) vcost = csilen(row + 1), vkind = 4;
        int hcost = 0;
        if (dc != 0) {
            hcost = dc > 0 ? csilen(dc) : csilen(-dc);
            hkind = dc > 0 ? 1 : 2;
            if (col == 0) hcost = 1, hkind = 3;
            if (col > 0 && 1 + csilen(col) < hcost) hcost = 1 + csilen(col), hkind = 4;
            if (csilen(col + 1) < hcost) hcost = csilen(col + 1), hkind = 5;
        }
        if (vcost + hcost < best) best = vcost + hcost, how = steps;
        if (dr == 0 && dc > 0 && dc < best) {
            // Each skipped cell is shown as is; it can be written again for 1 or 3 bytes.
            int cost = 0;
            const size_t base = static_cast<size_t>(row - areay) * areacols;
            for (int c = curcol; c < col && cost < best; ++c) {
                const size_t k = base + static_cast<size_t>(c - areax);
                cost += rewritecost(showntop[k], shownbottom[k], best);
            }
            if (cost < best) best = cost, how = refill;
        }
    }
    uint8_t* p = put;
    if (how == cup) {
        *p++ = 0x1b;
        *p++ = '[';
        p = putnum(p, row + 1);
        if (col > 0) {
            *p++ = ';';
            p = putnum(p, col + 1);
        }
        *p++ = 'H';
    } else if (how == steps) {
        const int dr = row - currow, dc = col - curcol;
        switch (vkind) {
        case 1:
            for (int k = 0; k < dr; ++k)
                *p++ = '\n';
            break;
        case 2:
            p = putcsi(p, dr, 'B');
            break;
        case 3:
            p = putcsi(p, -dr, 'A');
            break;
        case 4:
            p = putcsi(p, row + 1, 'd');
            break;
        default:
            break;
        }
        switch (hkind) {
        case 1:
            p = putcsi(p, dc, 'C');
            break;
        case 2:
            p = putcsi(p, -dc, 'D');
            break;
        case 3:
            *p++ = '\r';
            break;
        case 4:
            *p++ = '\r';
            p = putcsi(p, col, 'C');
            break;
        case 5:
            p = putcsi(p, col + 1, 'G');
            break;
        default:
            break;
        }
    } else {
        // Written again exactly as shown: no tolerance on top of the one already taken.
        const int keep = tol;
        tol = 0;
        const size_t base = static_cast<size_t>(row - areay) * areacols;
        for (int c = curcol; c < col; ++c) {
            const size_t k = base + static_cast<size_t>(c - areax);
            p = putcell(p, showntop[k], shownbottom[k], showntop[k], shownbottom[k]);
        }
        tol = keep;
    }
    put = p;
    currow = row;
    curcol = col;
    cursorknown = true;
}

std::span<const uint8_t> termencoder::encode(const uint8_t* pic, const frame::rawpalette& palette) {
    if (areacols == 0 || arearows == 0) return {};
    const bool samepalette = havelast && palette == lastpalette;
    const bool still =
        cleared && samepalette && std::memcmp(pic, lastframe.data(), frame::screensize) == 0;
    // A still picture is brought to its exact colours once, then costs nothing.
    if (still && !inexact) return {};
    tol = still || mode != colourdepth::truecolor ? 0 : tolerance;
    if (!samepalette) {
        const auto& light = srgb().light;
        for (int k = 0; k < 256; ++k)
            for (int c = 0; c < 3; ++c)
                linear[k][c] = light[frame::dac8(palette[k][c])];
        lastpalette = palette;
    }
    if (!still) {
        std::memcpy(lastframe.data(), pic, frame::screensize);
        havelast = true;
        resample(pic);
    }
    inexact = false;

    put = out.get();
    put = putstr(put, "\x1b[?2026h");
    const uint8_t* body = put;
    if (!cleared) {
        put = putstr(put, "\x1b[0m\x1b[2J");
        fg = bg = unknowncolour;
        cleared = true;
    }
    const int w = place.w, h = place.h;
    for (int r = 0; r < arearows; ++r) {
        const int ty = 2 * r - place.y, by = ty + 1;
        const uint32_t* toprow =
            ty >= 0 && ty < h ? dots.data() + static_cast<size_t>(ty) * w : nullptr;
        const uint32_t* botrow =
            by >= 0 && by < h ? dots.data() + static_cast<size_t>(by) * w : nullptr;
        uint32_t* st = showntop.data() + static_cast<size_t>(r) * areacols;
        uint32_t* sb = shownbottom.data() + static_cast<size_t>(r) * areacols;
        for (int c = 0; c < areacols; ++c) {
            const int px = c - place.x;
            const bool inside = px >= 0 && px < w;
            const uint32_t top = toprow && inside ? toprow[px] : black;
            const uint32_t bottom = plain ? top : botrow && inside ? botrow[px] : black;
            if (near(st[c], top) && near(sb[c], bottom)) {
                inexact |= st[c] != top || sb[c] != bottom;
                continue;
            }
            moveto(areay + r, areax + c);
            put = putcell(put, top, bottom, st[c], sb[c]);
            inexact |= st[c] != top || sb[c] != bottom;
            // Past the last column the cursor waits to wrap: its place is not to be relied on.
            if (++curcol >= termcols) cursorknown = false;
        }
    }
    if (put == body) return {};
    put = putstr(put, "\x1b[?2026l");
    return {out.get(), static_cast<size_t>(put - out.get())};
}

} // namespace terminal
