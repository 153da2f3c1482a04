/*
 * Keeps frames as indices, so convert can redraw the same one after a palette change.
 */
#include "window/dacpicture.h"

#include <cstring>

namespace window {

void dacpicture::clear() {
    shown.fill(0);
    newpalette = true;
}

void dacpicture::keep(const uint8_t* frame) {
    std::memcpy(shown.data(), frame, shown.size());
}

void dacpicture::convert(const pixellayout& layout, void* pixels, int pitch, int w, int h) {
    // A new layout alone triggers no rebuild: clear or setrgb must come first.
    if (newpalette) {
        buildlut(palette, layout, lut);
        newpalette = false;
    }
    convertframe(shown.data(), lut, layout.bytes, pixels, pitch, w, h);
}

} // namespace window
