// What the window display draws, as pure functions with no SDL in them: where the 4:3 picture
// sits in a window, and the conversion of palette indices into the window's own pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "frame/dac.h"
#include "frame/picture.h"

namespace window {

using winrect = frame::rect;

// The largest 4:3 area that fits a w x h output, centred, its short side rounded to the nearest
// pixel; the rest is the black bars. w and h must be positive.
inline winrect fitwindow(int w, int h) {
    return frame::fit43(w, h);
}

// The 4:3 fit of the part of a w x h output no larger than maxw x maxh, centred in the whole
// output (offsets rounded down): fitwindow's rectangle when the output is within the bound.
// All sides must be positive.
inline winrect fitbounded(int w, int h, int maxw, int maxh) {
    winrect r = fitwindow(std::min(w, maxw), std::min(h, maxh));
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

// The bars around pic (inside it) in a w x h output: up to four areas (full-width bands above
// and below, then the sides of pic's rows), written to out; returns their count.
int barsaround(int w, int h, winrect pic, winrect out[4]);

// A packed pixel layout given by its channel masks (as SDL reports them); bytes is 2 or 4.
// Alpha bits, when there are any, are set (opaque).
struct pixellayout {
    int bytes;
    uint32_t rmask, gmask, bmask, amask;
};

// One packed pixel for an 8-bit colour; each channel is scaled to its mask's width.
uint32_t packpixel(const pixellayout& layout, frame::rgb colour);

// The 256-entry lookup from palette index to packed pixel, through the DAC's conversion.
void buildlut(const frame::rawpalette& palette, const pixellayout& layout,
              std::array<uint32_t, 256>& lut);

// Converts the 320x200 indices of frame through lut into a w x h picture (nearest: output pixel
// X, Y shows index X * 320 / w, Y * 200 / h) of rows pitch bytes apart at pixels, each pixel
// `bytes` bytes (2 or 4). Unchecked: w, h >= 1, pixels holds h rows aligned for the pixel size.
void convertframe(const uint8_t* frame, const std::array<uint32_t, 256>& lut, int bytes,
                  void* pixels, int pitch, int w, int h);

} // namespace window
