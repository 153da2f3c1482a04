// The sixel encoder: the changed rectangle of whole cells as one image of six-pixel bands, each
// band in as few run-length coded passes as its columns need (a pass changes colour along the
// way); pixels outside the picture are left clear, so the black the screen was cleared to shows.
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
    slots.resize(6 * w);
    // Per band: at most six passes, each at most a colour selection and one character a column,
    // then '$' or '-'; each colour defined once an image.
    const size_t band = 6 * (w * 5 + 1) + 1;
    outsize = (h + 5) / 6 * band + 256 * 20 + 128;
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

// One sixel image of the cells in b, at b's first cell. Every pixel of the picture in b is drawn,
// changed or not: xterm keeps an image with clear pixels beside the one beneath and composes
// them, which cost it and the X server more than the unchanged pixels' bytes.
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

    const size_t w = static_cast<size_t>(b.w);
    bool defined[256] = {};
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
                    if (!defined[c]) {
                        // Defined, then selected: xterm does not take a definition as a
                        // selection.
                        defined[c] = true;
                        *p++ = '#';
                        p = putnum(p, c);
                        *p++ = ';';
                        *p++ = '2';
                        for (int i = 0; i < 3; ++i) {
                            *p++ = ';';
                            p = putnum(p, percent(palette[c][i]));
                        }
                    }
                    *p++ = '#';
                    p = putnum(p, c);
                    current = c;
                }
                p = putrun(p, static_cast<uint8_t>(63 + line[x].bits), static_cast<int>(e - x));
                x = e;
            }
            if (k + 1 < passes) *p++ = '$';
        }
        *p++ = '-';
    }
    return putstr(p, "\x1b\\");
}

} // namespace terminal
