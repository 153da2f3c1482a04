// The sixel encoder: the changed rectangle of whole cells as one opaque image of six-pixel bands.
// The terminal fills the image with register 0 first, so the rectangle's commonest colour goes
// there and needs no pass; the other colours go in as few run-length coded passes as each band's
// columns need (a pass changes colour along the way).
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "platform/retrace.h"
#include "putbytes.h"
#include "terminal/termimage.h"

namespace terminal {

namespace {

using putbytes::putnum;
using putbytes::putstr;

// n copies of sixel character c, shortest form.
uint8_t* putrun(uint8_t* p, uint8_t c, int n) {
    if (n >= 4) {
        *p++ = '!';
        p = putnum(p, n);
        *p++ = c;
    } else {
        while (n-- > 0)
            *p++ = c;
    }
    return p;
}

// A component in the registers' percent, nearest.
int percent(uint8_t v) {
    return (frame::dac8(v) * 100 + 127) / 255;
}

bool black(const std::array<uint8_t, 3>& e) {
    return percent(e[0]) == 0 && percent(e[1]) == 0 && percent(e[2]) == 0;
}

} // namespace

void sixelencoder::resize(const termpixels& t) {
    // An image that touches the last row can scroll the screen: that row stays free.
    layout(t, true);
    const size_t w = static_cast<size_t>((c1 - c0) * std::max(t.cellw, 0));
    const size_t h = static_cast<size_t>((r1 - r0) * std::max(t.cellh, 0));
    slots.resize(6 * w);
    // Per band: at most six passes, each at most a colour selection and one character a column,
    // then '$' or '-'; each colour defined once an image.
    const size_t band = 6 * (w * 5 + 1) + 1;
    outsize = (h + 5) / 6 * band + 256 * 20 + 128;
    out = std::make_unique_for_overwrite<uint8_t[]>(outsize);
    invalidate();
}

void sixelencoder::invalidate() {
    forget();
    cleared = false;
    waiting = ticks;
    owed = 0;
}

std::span<const uint8_t> sixelencoder::encode(const uint8_t* pic,
                                              const frame::rawpalette& palette) {
    uint8_t* p = out.get();
    if (!cleared) {
        // Black behind the picture, whatever the terminal's own background.
        p = putstr(p, "\x1b[0m\x1b[48;5;16m\x1b[2J");
        cleared = true;
        forget();
    }
    box b;
    if (changed(pic, palette, b)) p = image(p, pic, palette, b);
    const size_t n = static_cast<size_t>(p - out.get());
    constexpr double perframe = bytespersecond * platform::periodseconds;
    const double due = owed + static_cast<double>(n);
    waiting = std::max(ticks, static_cast<int>(due / perframe));
    owed = std::max(0.0, due - waiting * perframe);
    return {out.get(), n};
}

// The palette index that takes register 0, the background: b's commonest, or, when b holds
// pixels outside the picture (which must show black), a black one. -1 when it needs black and
// the palette has none: then the image is transparent and those pixels are left clear.
int sixelencoder::background(const uint8_t* pic, const frame::rawpalette& palette,
                             const box& b) const {
    const int x0 = b.x - ox, x1 = b.x + b.w - ox, y0 = b.y - oy, y1 = b.y + b.h - oy;
    if (x0 < 0 || y0 < 0 || x1 > place.w || y1 > place.h) {
        for (int c = 0; c < 256; ++c)
            if (black(palette[c])) return c;
        return -1;
    }
    int count[256] = {};
    const int sx0 = srccol[x0], sx1 = srccol[x1 - 1] + 1;
    for (int y = srcrow[y0]; y <= srcrow[y1 - 1]; ++y) {
        const uint8_t* row = pic + y * frame::cols;
        for (int x = sx0; x < sx1; ++x)
            ++count[row[x]];
    }
    return static_cast<int>(std::max_element(count, count + 256) - count);
}

// One sixel image of the cells in b, at b's first cell. Every pixel of the picture in b is drawn,
// changed or not, in an opaque image: xterm composes an image that may have clear pixels with
// those beneath, which cost it and the X server far more than the unchanged pixels' bytes.
uint8_t* sixelencoder::image(uint8_t* p, const uint8_t* pic, const frame::rawpalette& palette,
                             const box& b) {
    const int cw = term.cellw, ch = term.cellh;
    p = putstr(p, "\x1b[");
    p = putnum(p, r0 + b.y / ch + 1);
    *p++ = ';';
    p = putnum(p, c0 + b.x / cw + 1);
    *p++ = 'H';
    const int bg = background(pic, palette, b);
    // Registers are numbered by palette index, but for the background's and index 0's, swapped.
    const auto reg = [bg](int c) { return c == bg ? 0 : c == 0 && bg > 0 ? bg : c; };
    // Pixel aspect 1:1 from the raster attributes; with a background the terminal fills the
    // raster with register 0 at the first sixel, else clear pixels keep what is there.
    p = putstr(p, bg >= 0 ? "\x1bP0;0;0q\"1;1;" : "\x1bP0;1;0q\"1;1;");
    p = putnum(p, b.w);
    *p++ = ';';
    p = putnum(p, b.h);
    bool defined[256] = {};
    const auto define = [&](int c) {
        defined[c] = true;
        *p++ = '#';
        p = putnum(p, reg(c));
        *p++ = ';';
        *p++ = '2';
        for (int i = 0; i < 3; ++i) {
            *p++ = ';';
            p = putnum(p, percent(palette[c][i]));
        }
    };
    if (bg >= 0) define(bg);

    const size_t w = static_cast<size_t>(b.w);
    int newlines = 0; // '-' owed: none after the last band that draws
    bool drew = false;
    for (int y0 = 0; y0 < b.h; y0 += 6) {
        // The band's source rows: the same for every column.
        int srow[6], rows = 0;
        for (int r = 0; r < 6 && y0 + r < b.h; ++r) {
            const int py = b.y + y0 + r - oy;
            srow[rows++] = py < 0 || py >= place.h ? -1 : srcrow[py];
        }
        // Each column's colours in slots: a colour takes the pass it had in the column before
        // when it can, so a pass keeps its colour along a run of columns.
        int passes = 0;
        for (size_t x = 0; x < w; ++x) {
            const int px = b.x + static_cast<int>(x) - ox;
            if (x > 0 && px > 0 && px < place.w && srccol[px] == srccol[px - 1]) {
                // The same source column as the screen column before: the same slots.
                for (int k = 0; k < 6; ++k)
                    slots[k * w + x] = slots[k * w + x - 1];
                continue;
            }
            for (int k = 0; k < 6; ++k)
                slots[k * w + x] = {0, 0};
            if (px < 0 || px >= place.w) continue;
            const int sc = srccol[px];
            uint8_t colours[6], bits[6];
            int k = 0;
            for (int r = 0; r < rows; ++r) {
                if (srow[r] < 0) continue;
                const uint8_t c = pic[srow[r] * frame::cols + sc];
                if (c == bg) continue;
                int j = 0;
                while (j < k && colours[j] != c)
                    ++j;
                if (j == k) colours[k] = c, bits[k++] = 0;
                bits[j] |= static_cast<uint8_t>(1 << r);
            }
            bool used[6] = {};
            int placed = 0;
            if (x > 0) {
                for (int j = 0; j < k; ++j)
                    for (int s = 0; s < 6; ++s)
                        if (!used[s] && slots[s * w + x - 1].bits &&
                            slots[s * w + x - 1].colour == colours[j]) {
                            slots[s * w + x] = {colours[j], bits[j]};
                            used[s] = true;
                            bits[j] = 0;
                            ++placed;
                            break;
                        }
            }
            for (int j = 0, s = 0; j < k && placed < k; ++j) {
                if (!bits[j]) continue;
                while (used[s])
                    ++s;
                slots[s * w + x] = {colours[j], bits[j]};
                used[s] = true;
                ++placed;
            }
            for (int s = 5; s >= passes; --s)
                if (used[s]) {
                    passes = s + 1;
                    break;
                }
        }
        if (passes > 0) {
            for (; newlines > 0; --newlines)
                *p++ = '-';
            drew = true;
        }
        for (int k = 0; k < passes; ++k) {
            const slot* line = &slots[k * w];
            int current = -1;
            size_t x = 0;
            // The end of what this pass draws: no clear run after it.
            size_t end = w;
            while (end > 0 && !line[end - 1].bits)
                --end;
            while (x < end) {
                size_t e = x + 1;
                while (e < end && line[e].bits == line[x].bits &&
                       (!line[x].bits || line[e].colour == line[x].colour))
                    ++e;
                if (line[x].bits && line[x].colour != current) {
                    const uint8_t c = line[x].colour;
                    // Defined, then selected: xterm does not take a definition as a selection.
                    if (!defined[c]) define(c);
                    *p++ = '#';
                    p = putnum(p, reg(c));
                    current = c;
                }
                p = putrun(p, static_cast<uint8_t>(63 + line[x].bits), static_cast<int>(e - x));
                x = e;
            }
            if (k + 1 < passes) *p++ = '$';
        }
        ++newlines;
    }
    // The background fill waits for a sixel: a clear one when all of b is background.
    if (!drew) *p++ = '?';
    return putstr(p, "\x1b\\");
}

} // namespace terminal
