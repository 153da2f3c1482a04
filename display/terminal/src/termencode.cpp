// The terminal picture encoder: area-averaged resampling in linear light, quantisation to the
// terminal's colours, and the damage-tracked cell stream with the shortest cursor moves.
#include "terminal/termencode.h"

#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "putbytes.h"
#include "terminal/termcolour.h"

namespace terminal {

namespace {

using putbytes::putnum;
using putbytes::putstr;

// A cell's weights multiply to this: 320 across times 200 down.
constexpr uint32_t totalweight = uint32_t{frame::cols} * frame::rows;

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

// The DAC colour a 0xRRGGBB average stands for: the codes of DAC colours keep the 6 DAC bits on
// top, so flat areas hit their mix.
uint32_t dac18of(uint32_t c) {
    return dac18(static_cast<uint8_t>(c >> 18), static_cast<uint8_t>(c >> 10 & 63),
                 static_cast<uint8_t>(c >> 2 & 63));
}

} // namespace

void termencoder::resize(int c, int r, colourdepth depth) {
    srgbtables();
    termcols = std::max(c, 0);
    termrows = std::max(r, 0);
    mode = depth;
    areacols = std::min(termcols, maxcols);
    arearows = std::min(termrows, maxrows);
    areax = (termcols - areacols) / 2;
    areay = (termrows - arearows) / 2;
    // Dots are one cell column wide and half a cell row tall, taken as square.
    place = frame::fit43(areacols, 2 * arearows);

    const size_t w = static_cast<size_t>(place.w), h = static_cast<size_t>(place.h);
    colweights.build(frame::cols, place.w);
    rowweights.build(frame::rows, place.h);
    rowsums.assign(frame::rows * w * 3, 0);
    acc.assign(w * 3, 0);
    dots.assign(w * h, 0);
    const size_t cells = static_cast<size_t>(areacols) * static_cast<size_t>(arearows);
    showntop.assign(cells, unknowncolour);
    shownbottom.assign(cells, unknowncolour);
    drawntop.assign(depth == colourdepth::ansi256 ? cells : 0, unknowncolour);
    drawnbottom.assign(depth == colourdepth::ansi256 ? cells : 0, unknowncolour);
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
    std::fill(drawntop.begin(), drawntop.end(), unknowncolour);
    std::fill(drawnbottom.begin(), drawnbottom.end(), unknowncolour);
    fg = bg = unknowncolour;
    cursorknown = false;
    cleared = false;
    havelast = false;
}

frame::rect termencoder::fit() const {
    return {place.x + areax, place.y + 2 * areay, place.w, place.h};
}

void termencoder::resample(const uint8_t* pic) {
    const size_t w = static_cast<size_t>(place.w), h = static_cast<size_t>(place.h);
    for (size_t y = 0; y < frame::rows; ++y) {
        const uint8_t* row = pic + y * frame::cols;
        uint32_t* o = rowsums.data() + y * w * 3;
        for (size_t i = 0; i < w; ++i) {
            uint32_t r = 0, g = 0, b = 0;
            for (const auto& s : colweights.of(i)) {
                const uint16_t* l = linear[row[s.from]];
                const uint32_t wt = s.weight;
                r += l[0] * wt;
                g += l[1] * wt;
                b += l[2] * wt;
            }
            o[3 * i] = r;
            o[3 * i + 1] = g;
            o[3 * i + 2] = b;
        }
    }
    const auto& code = srgbtables().code;
    uint32_t* a = acc.data();
    for (size_t j = 0; j < h; ++j) {
        std::fill(acc.begin(), acc.end(), 0);
        for (const auto& s : rowweights.of(j)) {
            const uint32_t* src = rowsums.data() + s.from * w * 3;
            const uint32_t wt = s.weight;
            for (size_t n = 0; n < 3 * w; ++n)
                a[n] += src[n] * wt;
        }
        uint32_t* d = dots.data() + j * w;
        for (size_t i = 0; i < w; ++i) {
            // At most 65535 * 64000 + 32000, inside 32 bits.
            const uint32_t r = code[(a[3 * i] + totalweight / 2) / totalweight];
            const uint32_t g = code[(a[3 * i + 1] + totalweight / 2) / totalweight];
            const uint32_t b = code[(a[3 * i + 2] + totalweight / 2) / totalweight];
            d[i] = r << 16 | g << 8 | b;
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
    // The vertical step: line feeds, CSI B (down), CSI A (up), CSI d (to the row).
    enum class vstep { none, linefeeds, down, up, torow } vkind = vstep::none;
    // The horizontal step: CSI C (right), CSI D (left), a carriage return alone or then CSI C,
    // CSI G (to the column).
    enum class hstep { none, right, left, home, homeright, tocolumn } hkind = hstep::none;
    if (cursorknown) {
        const int dr = row - currow, dc = col - curcol;
        int vcost = 0;
        if (dr > 0) {
            vcost = dr;
            vkind = vstep::linefeeds;
            if (csilen(dr) < vcost) vcost = csilen(dr), vkind = vstep::down;
        } else if (dr < 0) {
            vcost = csilen(-dr), vkind = vstep::up;
        }
        if (dr != 0 && csilen(row + 1) < vcost) vcost = csilen(row + 1), vkind = vstep::torow;
        int hcost = 0;
        if (dc != 0) {
            hcost = dc > 0 ? csilen(dc) : csilen(-dc);
            hkind = dc > 0 ? hstep::right : hstep::left;
            if (col == 0) hcost = 1, hkind = hstep::home;
            if (col > 0 && 1 + csilen(col) < hcost)
                hcost = 1 + csilen(col), hkind = hstep::homeright;
            if (csilen(col + 1) < hcost) hcost = csilen(col + 1), hkind = hstep::tocolumn;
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
        case vstep::linefeeds:
            for (int k = 0; k < dr; ++k)
                *p++ = '\n';
            break;
        case vstep::down:
            p = putcsi(p, dr, 'B');
            break;
        case vstep::up:
            p = putcsi(p, -dr, 'A');
            break;
        case vstep::torow:
            p = putcsi(p, row + 1, 'd');
            break;
        case vstep::none:
            break;
        }
        switch (hkind) {
        case hstep::right:
            p = putcsi(p, dc, 'C');
            break;
        case hstep::left:
            p = putcsi(p, -dc, 'D');
            break;
        case hstep::home:
            *p++ = '\r';
            break;
        case hstep::homeright:
            *p++ = '\r';
            p = putcsi(p, col, 'C');
            break;
        case hstep::tocolumn:
            p = putcsi(p, col + 1, 'G');
            break;
        case hstep::none:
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
    const int keep = still ? 0 : tolerance;
    const bool flat = !still && !dither;
    if (!samepalette) {
        const auto& light = srgbtables().light;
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
        const size_t row = static_cast<size_t>(r) * areacols;
        uint32_t* st = showntop.data() + row;
        uint32_t* sb = shownbottom.data() + row;
        for (int c = 0; c < areacols; ++c) {
            const int px = c - place.x;
            const bool inside = px >= 0 && px < w;
            uint32_t top = toprow && inside ? toprow[px] : 0;
            uint32_t bottom = plain ? top : botrow && inside ? botrow[px] : 0;
            if (mode == colourdepth::ansi256) {
                const uint32_t topc = top, bottomc = bottom;
                const auto x = static_cast<size_t>(c), y = static_cast<size_t>(2 * r);
                const uint32_t et = ditherdot(dac18of(topc), x, y);
                const uint32_t eb = plain ? et : ditherdot(dac18of(bottomc), x, y + 1);
                uint32_t& dt = drawntop[row + static_cast<size_t>(c)];
                uint32_t& db = drawnbottom[row + static_cast<size_t>(c)];
                top = et;
                bottom = eb;
                if (st[c] != et || sb[c] != eb) {
                    if (keep > 0 && within(dt, topc, keep) && within(db, bottomc, keep)) {
                        inexact = true;
                        continue;
                    }
                    if (flat) {
                        top = flatdot(dac18of(topc));
                        bottom = plain ? top : flatdot(dac18of(bottomc));
                        inexact |= top != et || bottom != eb;
                    }
                }
                dt = topc;
                db = bottomc;
                if (st[c] == top && sb[c] == bottom) continue;
            } else if (near(st[c], top) && near(sb[c], bottom)) {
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
