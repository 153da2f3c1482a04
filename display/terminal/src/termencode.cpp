// The terminal picture encoder: area-averaged resampling in linear light, quantisation to the
// terminal's colours, and the damage-tracked cell stream with the shortest cursor moves.
#include "terminal/termencode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "frame/frame.h"

namespace frame {

namespace {

constexpr uint32_t unknown = 0xffffffffu;
// A cell's weights multiply to this: 320 across times 200 down.
constexpr uint32_t totalweight = uint32_t{cols} * rows;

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

// The 256-colour palette's cube levels, and for each component value the nearest level.
constexpr uint8_t cubelevel[6] = {0, 95, 135, 175, 215, 255};

constexpr int cubeindex(int v) {
    return v < 48 ? 0 : v < 115 ? 1 : v < 155 ? 2 : v < 195 ? 3 : v < 235 ? 4 : 5;
}

// The nearest colour of the cube (16..231) or the grey ramp (232..255).
uint32_t ansi256(int r, int g, int b) {
    const int ir = cubeindex(r), ig = cubeindex(g), ib = cubeindex(b);
    const int cr = cubelevel[ir] - r, cg = cubelevel[ig] - g, cb = cubelevel[ib] - b;
    const int cubedist = cr * cr + cg * cg + cb * cb;
    const int avg = (r + g + b) / 3;
    const int k = avg <= 8 ? 0 : avg >= 238 ? 23 : (avg - 3) / 10;
    const int grey = 8 + 10 * k;
    const int dr = grey - r, dg = grey - g, db = grey - b;
    if (dr * dr + dg * dg + db * db < cubedist) return static_cast<uint32_t>(232 + k);
    return static_cast<uint32_t>(16 + 36 * ir + 6 * ig + ib);
}

int digits(int n) {
    return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5;
}

uint8_t* putnum(uint8_t* p, int n) {
    char tmp[8];
    int k = 0;
    do {
        tmp[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0)
        *p++ = static_cast<uint8_t>(tmp[--k]);
    return p;
}

uint8_t* putstr(uint8_t* p, const char* s) {
    while (*s)
        *p++ = static_cast<uint8_t>(*s++);
    return p;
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
    showntop.assign(cells, unknown);
    shownbottom.assign(cells, unknown);
    lastframe.assign(screensize, 0);
    // Per cell at most a cursor move (14), both colours (36) and a glyph (3); per frame the
    // synchronized-update brackets and a clear.
    outsize = cells * 56 + 64;
    out = std::make_unique_for_overwrite<uint8_t[]>(outsize);
    invalidate();
}

void termencoder::invalidate() {
    std::fill(showntop.begin(), showntop.end(), unknown);
    std::fill(shownbottom.begin(), shownbottom.end(), unknown);
    fg = bg = unknown;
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
        for (size_t i = 0; i < w; ++i) {
            // At most 65535 * 64000 + 32000, inside 32 bits.
            const int r = code[(a[3 * i] + totalweight / 2) / totalweight];
            const int g = code[(a[3 * i + 1] + totalweight / 2) / totalweight];
            const int b = code[(a[3 * i + 2] + totalweight / 2) / totalweight];
            d[i] = mode == colourdepth::truecolor ? static_cast<uint32_t>(r << 16 | g << 8 | b)
                                                  : ansi256(r, g, b);
        }
    }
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
                const uint32_t t = showntop[k], b = shownbottom[k];
                if (t == b && b == bg)
                    cost += 1;
                else if (t != b && t == fg && b == bg)
                    cost += 3;
                else
                    cost = best;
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
        const size_t base = static_cast<size_t>(row - areay) * areacols;
        for (int c = curcol; c < col; ++c) {
            const size_t k = base + static_cast<size_t>(c - areax);
            if (showntop[k] == shownbottom[k]) {
                *p++ = ' ';
            } else {
                *p++ = 0xe2;
                *p++ = 0x96;
                *p++ = 0x80;
            }
        }
    }
    put = p;
    currow = row;
    curcol = col;
    cursorknown = true;
}

std::span<const uint8_t> termencoder::encode(const uint8_t* pic, const rawpalette& palette) {
    if (areacols == 0 || arearows == 0) return {};
    const bool samepalette = havelast && palette == lastpalette;
    if (cleared && samepalette && std::memcmp(pic, lastframe.data(), screensize) == 0) return {};
    if (!samepalette) {
        const auto& light = srgb().light;
        for (int k = 0; k < 256; ++k)
            for (int c = 0; c < 3; ++c)
                linear[k][c] = light[dac8(palette[k][c])];
        lastpalette = palette;
    }
    std::memcpy(lastframe.data(), pic, screensize);
    havelast = true;
    resample(pic);

    put = out.get();
    put = putstr(put, "\x1b[?2026h");
    const uint8_t* body = put;
    if (!cleared) {
        put = putstr(put, "\x1b[0m\x1b[2J");
        fg = bg = unknown;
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
            const uint32_t bottom = botrow && inside ? botrow[px] : black;
            if (st[c] == top && sb[c] == bottom) continue;
            moveto(areay + r, areax + c);
            uint8_t* p = put;
            if (top == bottom) {
                if (bg != top) {
                    p = putstr(p, "\x1b[48;");
                    p = putcolour(p, top, mode);
                    *p++ = 'm';
                    bg = top;
                }
                *p++ = ' ';
            } else {
                if (fg != top || bg != bottom) {
                    p = putstr(p, "\x1b[");
                    if (fg != top) {
                        p = putstr(p, "38;");
                        p = putcolour(p, top, mode);
                        if (bg != bottom) *p++ = ';';
                    }
                    if (bg != bottom) {
                        p = putstr(p, "48;");
                        p = putcolour(p, bottom, mode);
                    }
                    *p++ = 'm';
                    fg = top;
                    bg = bottom;
                }
                *p++ = 0xe2;
                *p++ = 0x96;
                *p++ = 0x80;
            }
            put = p;
            st[c] = top;
            sb[c] = bottom;
            // Past the last column the cursor waits to wrap: its place is not to be relied on.
            if (++curcol >= termcols) cursorknown = false;
        }
    }
    if (put == body) return {};
    put = putstr(put, "\x1b[?2026l");
    return {out.get(), static_cast<size_t>(put - out.get())};
}

} // namespace frame
