/*
 * Builds the palette, drops sparks into the frame buffer and averages them with their neighbours
 * in place, each pass starting from the last one's result.
 */
#include "fire.h"

#include "fivepoint/fivepoint.h"
#include "frame/checked.h"
#include "frame/frame.h"
#include "frame/random.h"

namespace scorcher {

uint16_t i = 0;

void firepalette() {
    for (i = 0; i <= 64; ++i) {
        const uint16_t square = frame::mulu16(i, i, "firepalette");
        frame::setrgb(static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                      static_cast<uint8_t>(square / 64), 0);
    }
}

void feedfire() {
    for (i = 1; i <= max; ++i) {
        const uint16_t n = frame::random(190);
        frame::putfatpixel(317, static_cast<int16_t>(frame::addu16(n, 5, "feedfire")), 63);
    }
}

void interpolf() {
    fivepoint::fivepointmirror(frame::vscreen);
}

void interpolfplain() {
    uint8_t* const s = frame::vscreen;
    for (int r = 1; r <= 198; ++r) {
        for (int c = 220; c <= 318; ++c) {
            const int k = r * 320 + c;
            const unsigned sum = s[k] + s[k + 1] + s[k - 1] + s[k + 320] + s[k - 320];
            // The cell and its left neighbour are already 0 here, so skipping only keeps the
            // mirror cell's old value.
            if (sum == 0) continue;
            const auto q = static_cast<uint8_t>(sum / 5);
            s[k] = q;
            // Column c + 1 then overwrites s[k], shifting the fire left: a lone 63 at 317 leaves
            // 12, 15, 3, 3 from column 315.
            s[k - 1] = q;
            s[r * 320 + 318 - c] = q;
        }
    }
}

} // namespace scorcher
