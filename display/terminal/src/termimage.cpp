// The layout both image encoders share: the picture's pixel place, its screen-to-source maps, and
// the rectangle of whole cells that changed since the last frame sent.
#include "terminal/termimage.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "frame/frame.h"
#include "frame/picture.h"

namespace terminal {

// Divides rounding down, so leftover pixels are ignored: 1285 across 80 columns gives cells 16
// wide. The guard also keeps zero counts from an unanswered size query out of the division.
cellpixels cellsize(long w, long h, int cols, int rows) {
    if (cols <= 0 || rows <= 0 || w <= 0 || h <= 0 || w > maxscreenside || h > maxscreenside)
        return {};
    const long cw = w / cols, ch = h / rows;
    if (cw < 1 || ch < 1 || cw > maxcellside || ch > maxcellside) return {};
    return {static_cast<int>(cw), static_cast<int>(ch)};
}

pixelfit fitpixels(int cols, int userows, int cellw, int cellh) {
    if (cols <= 0 || userows <= 0 || cellw <= 0 || cellh <= 0) return {};
    const long W = long{cols} * cellw, H = long{userows} * cellh;
    // The products are taken in long and capped here, since fit43 is handed ints.
    const auto side = [](long v) { return static_cast<int>(std::min<long>(v, INT_MAX)); };
    // Rounded down: the picture never takes a pixel the terminal does not have.
    const frame::rect fit = frame::fit43(side(W), side(H), frame::rounding::down);
    long w = fit.w, h = fit.h;
    pixelfit f;
    if (w >= frame::cols) {
        // Past 1600 pixels (scale 5, where rows are exactly 6 pixels) the picture grows no more:
        // every pixel more is bytes for nothing the eye gets.
        f.scale = static_cast<int>(std::min<long>(w / frame::cols, 5));
        // From 320 pixels up, the size snaps down to a whole scale: a fit 1000 wide gets scale 3
        // and becomes 960 by 720. Narrower fits keep their fractional size.
        w = long{frame::cols} * f.scale;
        h = 240L * f.scale;
    }
    if (w < 1 || h < 1) return {};
    f.w = static_cast<int>(w);
    f.h = static_cast<int>(h);
    f.x = static_cast<int>((W - w) / 2);
    f.y = static_cast<int>((H - h) / 2);
    return f;
}

// False means no picture fits; the maps are then empty and changed() reports nothing. Otherwise
// clearing havelast makes the next changed() report the whole picture.
bool imagelayout::layout(const termpixels& t, bool sparebottom) {
    term = t;
    const int userows = t.rows - (sparebottom && t.rows > 1 ? 1 : 0);
    place = fitpixels(t.cols, userows, t.cellw, t.cellh);
    havelast = false;
    lastframe.assign(frame::screensize, 0);
    if (place.w == 0) {
        c0 = r0 = c1 = r1 = ox = oy = 0;
        srccol.clear();
        srcrow.clear();
        return false;
    }
    // c0 and r0 round down, c1 and r1 round up and are exclusive, so partly covered cells count.
    // With x 80, width 640 and cells 9 wide, columns 8 to 79 are covered and ox is 8.
    c0 = place.x / t.cellw;
    r0 = place.y / t.cellh;
    c1 = (place.x + place.w + t.cellw - 1) / t.cellw;
    r1 = (place.y + place.h + t.cellh - 1) / t.cellh;
    ox = place.x - c0 * t.cellw;
    oy = place.y - r0 * t.cellh;
    srccol.resize(static_cast<size_t>(place.w));
    srcrow.resize(static_cast<size_t>(place.h));
    // Both maps never decrease, which changed() needs to trim from the two ends.
    for (int i = 0; i < place.w; ++i)
        srccol[i] = static_cast<uint16_t>(long{i} * frame::cols / place.w);
    for (int j = 0; j < place.h; ++j)
        srcrow[j] = static_cast<uint16_t>(long{j} * frame::rows / place.h);
    return true;
}

// Call after layout(), which centres the picture again. Only the position moves, so the source
// maps stay valid.
void imagelayout::endoncells() {
    if (place.w == 0) return;
    const int cw = term.cellw, ch = term.cellh;
    // The cell boundary nearest the centred edge, with the picture still on the screen.
    const auto edge = [](int at, int len, int cell, long room) {
        // With 37 rows of 16 pixels and a height of 480, y is 56 and the bottom edge 536; it
        // rounds to 544, so y becomes 64.
        long e = (long{at} + len + cell / 2) / cell * cell;
        // Keeps the start from going negative when rounding down would cut into the length.
        e = std::max(e, (long{len} + cell - 1) / cell * cell);
        e = std::min(e, room / cell * cell);
        return static_cast<int>(e - len);
    };
    place.x = edge(place.x, place.w, cw, long{term.cols} * cw);
    place.y = edge(place.y, place.h, ch, long{term.rows} * ch);
    c0 = place.x / cw;
    r0 = place.y / ch;
    c1 = (place.x + place.w) / cw;
    r1 = (place.y + place.h) / ch;
    ox = place.x - c0 * cw;
    oy = place.y - r0 * ch;
}

// Overwrites out even when it then returns false for an unchanged frame, so test the result first.
bool imagelayout::changed(const uint8_t* pic, const frame::rawpalette& palette, box& out) {
    const int cw = term.cellw, ch = term.cellh;
    if (place.w == 0) return false;
    out = {0, 0, (c1 - c0) * cw, (r1 - r0) * ch};
    out.sx0 = out.sy0 = 0;
    out.sx1 = frame::cols;
    out.sy1 = frame::rows;
    out.whole = true;
    // A new palette can recolour pixels whose indexes are unchanged, so comparing indexes is not
    // enough.
    if (!havelast || palette != lastpalette) {
        std::memcpy(lastframe.data(), pic, frame::screensize);
        lastpalette = palette;
        havelast = true;
        return true;
    }
    int top = 0, bottom = frame::rows - 1;
    while (top < frame::rows && std::memcmp(pic + top * frame::cols,
                                            lastframe.data() + top * frame::cols, frame::cols) == 0)
        ++top;
    if (top == frame::rows) return false;
    // Needs no bound: row top is known to differ and stops it.
    while (std::memcmp(pic + bottom * frame::cols, lastframe.data() + bottom * frame::cols,
                       frame::cols) == 0)
        --bottom;
    int left = frame::cols, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* a = pic + y * frame::cols;
        const uint8_t* b = lastframe.data() + y * frame::cols;
        int l = 0;
        // Scans only as far as the best edge so far, so left can only shrink and right only grow.
        while (l < left && a[l] == b[l])
            ++l;
        left = l;
        int r = frame::cols - 1;
        while (r > right && a[r] == b[r])
            --r;
        right = r;
    }
    const size_t at = static_cast<size_t>(top) * frame::cols;
    const size_t n = static_cast<size_t>(bottom - top + 1) * frame::cols;
    // Stored even if no screen pixel shows the change, so it is not found again next time.
    std::memcpy(lastframe.data() + at, pic + at, n);
    // Screen pixels of the picture that show those source columns and rows.
    int xs = 0, xe = place.w, ys = 0, ye = place.h;
    while (xs < place.w && srccol[xs] < left)
        ++xs;
    while (xe > xs && srccol[xe - 1] > right)
        --xe;
    while (ys < place.h && srcrow[ys] < top)
        ++ys;
    while (ye > ys && srcrow[ye - 1] > bottom)
        --ye;
    if (xs >= xe || ys >= ye) return false; // a change no screen pixel shows (a shrunk picture)
    // Widened to whole cells: at scale 2, source column 50 covers pixels 100 and 101, which with
    // ox 0 and cells 8 wide gives 96 to 104.
    const int x0 = (ox + xs) / cw * cw, x1 = std::min((ox + xe + cw - 1) / cw * cw, out.w);
    const int y0 = (oy + ys) / ch * ch, y1 = std::min((oy + ye + ch - 1) / ch * ch, out.h);
    // The source bounds are exclusive at the end and cover only the changed pixels, not the
    // neighbours that the widened cells also show.
    out = {x0, y0, x1 - x0, y1 - y0, left, top, right + 1, bottom + 1, false};
    return true;
}

} // namespace terminal
