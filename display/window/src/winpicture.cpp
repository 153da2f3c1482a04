/*
 * Turns a frame of palette indices into window pixels and works out the bars left around the
 * picture. buildlut packs the 256 palette colours into the window's pixel layout once, so
 * convertframe only has to look up each index and scale it by nearest neighbour. The table must be
 * rebuilt whenever the palette or the layout changes.
 */
#include "window/winpicture.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "frame/frame.h"

namespace window {

// The top and bottom bars span the full width and the side bars only the picture's height, so none
// overlap. A 1440x1080 picture at x 240 in 1920x1080 gives two, at x 0 and 1680, each 240 wide.
int barsaround(int w, int h, winrect pic, winrect out[4]) {
    int n = 0;
    if (pic.y > 0) out[n++] = {0, 0, w, pic.y};
    if (pic.y + pic.h < h) out[n++] = {0, pic.y + pic.h, w, h - pic.y - pic.h};
    if (pic.x > 0) out[n++] = {0, pic.y, pic.x, pic.h};
    if (pic.x + pic.w < w) out[n++] = {pic.x + pic.w, pic.y, w - pic.x - pic.w, pic.h};
    return n;
}

namespace {

uint32_t channel(uint8_t v, uint32_t mask) {
    // An empty mask would make the shift 32, which is undefined.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const uint32_t top = mask >> shift;
    // Rounds to nearest: 128 under mask 0xF800 has top 31, giving 4095 / 255 = 16, so 0x8000.
    const uint32_t scaled = (uint32_t{v} * top + 127) / 255;
    return (scaled << shift) & mask;
}

} // namespace

uint32_t packpixel(const pixellayout& layout, frame::rgb colour) {
    return channel(colour.r, layout.rmask) | channel(colour.g, layout.gmask) |
           channel(colour.b, layout.bmask) | layout.amask;
}

void buildlut(const frame::rawpalette& palette, const pixellayout& layout,
              std::array<uint32_t, 256>& lut) {
    for (int i = 0; i < 256; ++i)
        lut[i] = packpixel(layout, frame::dacrgb(palette[i]));
}

namespace {

template <typename pixel>
void convertrows(const uint8_t* frame, const std::array<uint32_t, 256>& lut, uint8_t* pixels,
                 int pitch, int w, int h) {
    // Column x covers output columns edge[x] .. edge[x + 1] - 1.
    std::array<int, frame::cols + 1> edge;
    // Rounded up, matching the rounding down of sy: w = 480 gives edges 0, 2, 3, 5. Below 320 some
    // columns get no output.
    for (int x = 0; x <= frame::cols; ++x)
        edge[x] = (x * w + frame::cols - 1) / frame::cols;
    const size_t rowbytes = static_cast<size_t>(w) * sizeof(pixel);
    const uint8_t* done = nullptr; // the last row converted, which repeats while its index does
    int doney = -1;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
        const int sy = static_cast<int>(static_cast<int64_t>(y) * frame::rows / h);
        // sy never decreases, so comparing with the last converted row is enough.
        if (sy == doney) {
            std::memcpy(row, done, rowbytes);
            continue;
        }
        const uint8_t* src = frame + sy * frame::cols;
        auto* out = reinterpret_cast<pixel*>(row);
        if (w == frame::cols) {
            for (int x = 0; x < frame::cols; ++x)
                out[x] = static_cast<pixel>(lut[src[x]]);
        } else {
            for (int x = 0; x < frame::cols; ++x) {
                const pixel p = static_cast<pixel>(lut[src[x]]);
                for (int k = edge[x]; k < edge[x + 1]; ++k)
                    out[k] = p;
            }
        }
        done = row;
        doney = sy;
    }
}

} // namespace

void convertframe(const uint8_t* frame, const std::array<uint32_t, 256>& lut, int bytes,
                  void* pixels, int pitch, int w, int h) {
    auto* p = static_cast<uint8_t*>(pixels);
    if (bytes == 2)
        convertrows<uint16_t>(frame, lut, p, pitch, w, h);
    else
        convertrows<uint32_t>(frame, lut, p, pitch, w, h);
}

} // namespace window
