// The sixel encoder: the changed band of whole cells as one image of six-pixel bands, each band
// one run-length coded line per colour it holds; pixels outside the picture are left clear, so
// the black the screen was cleared to shows there.
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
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

} // namespace

void sixelencoder::resize(const termpixels& t) {
    // An image that touches the last row can scroll the screen: that row stays free.
    layout(t, true);
    const size_t w = static_cast<size_t>((c1 - c0) * std::max(t.cellw, 0));
    const size_t h = static_cast<size_t>((r1 - r0) * std::max(t.cellh, 0));
    runs.resize(6 * w);
    sorted.resize(6 * w);
    count.assign(257, 0);
    // Per band: each colour's line is at most one character a column plus its selector and
    // definition; there are at most min(256, 6w) colours in a band.
    const size_t colours = std::min<size_t>(256, 6 * w);
    const size_t band = std::min(colours * (w + 24), 6 * w * 8 + 256 * 24) + 2;
    outsize = (h + 5) / 6 * band + 128;
    out = std::make_unique_for_overwrite<uint8_t[]>(outsize);
    cleared = false;
}

void sixelencoder::invalidate() {
    forget();
    cleared = false;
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
    return {out.get(), static_cast<size_t>(p - out.get())};
}

// One sixel image of the cells in b, at b's first cell.
uint8_t* sixelencoder::image(uint8_t* p, const uint8_t* pic, const frame::rawpalette& palette,
                             const box& b) {
    const int cw = term.cellw, ch = term.cellh;
    p = putstr(p, "\x1b[");
    p = putnum(p, r0 + b.y / ch + 1);
    *p++ = ';';
    p = putnum(p, c0 + b.x / cw + 1);
    *p++ = 'H';
    // Pixel aspect 1:1 from the raster attributes; clear pixels keep what is there.
    p = putstr(p, "\x1bP0;1;0q\"1;1;");
    p = putnum(p, b.w);
    *p++ = ';';
    p = putnum(p, b.h);

    bool defined[256] = {};
    for (int y0 = 0; y0 < b.h; y0 += 6) {
        // Every column's colours in this band, as (column, colour, bits) in column order.
        size_t n = 0;
        for (int x = 0; x < b.w; ++x) {
            const int px = b.x + x - ox;
            if (px < 0 || px >= place.w) continue;
            const int sc = srccol[px];
            uint8_t colours[6], bits[6];
            int k = 0;
            for (int r = 0; r < 6 && y0 + r < b.h; ++r) {
                const int py = b.y + y0 + r - oy;
                if (py < 0 || py >= place.h) continue;
                const uint8_t c = pic[srcrow[py] * frame::cols + sc];
                int j = 0;
                while (j < k && colours[j] != c)
                    ++j;
                if (j == k) colours[k] = c, bits[k++] = 0;
                bits[j] |= static_cast<uint8_t>(1 << r);
            }
            for (int j = 0; j < k; ++j)
                runs[n++] = {static_cast<uint16_t>(x), colours[j], bits[j]};
        }
        if (n > 0) {
            // By colour, column order kept.
            std::fill(count.begin(), count.end(), 0);
            for (size_t i = 0; i < n; ++i)
                ++count[runs[i].colour + 1];
            for (int c = 0; c < 256; ++c)
                count[c + 1] += count[c];
            for (size_t i = 0; i < n; ++i)
                sorted[count[runs[i].colour]++] = runs[i];
            size_t i = 0;
            while (i < n) {
                const uint8_t c = sorted[i].colour;
                if (!defined[c]) {
                    // Defined, then selected: xterm does not take a definition as a selection.
                    defined[c] = true;
                    *p++ = '#';
                    p = putnum(p, c);
                    *p++ = ';';
                    *p++ = '2';
                    for (int k = 0; k < 3; ++k) {
                        *p++ = ';';
                        p = putnum(p, percent(palette[c][k]));
                    }
                }
                *p++ = '#';
                p = putnum(p, c);
                int at = 0, pendingn = 0;
                uint8_t pending = 0;
                for (; i < n && sorted[i].colour == c; ++i) {
                    const int gap = sorted[i].x - at;
                    const uint8_t ch6 = static_cast<uint8_t>(63 + sorted[i].bits);
                    if (gap > 0) {
                        if (pending == '?') {
                            pendingn += gap;
                        } else {
                            p = putrun(p, pending, pendingn);
                            pending = '?';
                            pendingn = gap;
                        }
                    }
                    if (pending == ch6) {
                        ++pendingn;
                    } else {
                        p = putrun(p, pending, pendingn);
                        pending = ch6;
                        pendingn = 1;
                    }
                    at = sorted[i].x + 1;
                }
                p = putrun(p, pending, pendingn);
                *p++ = '$';
            }
        }
        *p++ = '-';
    }
    return putstr(p, "\x1b\\");
}

} // namespace terminal
