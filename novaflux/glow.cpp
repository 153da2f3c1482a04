#include "glow.h"

#include "fivepoint/fivepoint.h"
#include "frame/frame.h"

namespace novaflux {

void interpol() {
    fivepoint::fivepoint(frame::vscreen);
}

void interpolplain() {
    uint8_t* const s = frame::vscreen;
    for (int r = 1; r <= 198; ++r) {
        for (int c = 1; c <= 318; ++c) {
            const int k = r * 320 + c;
            const unsigned sum = s[k] + s[k + 1] + s[k - 1] + s[k + 320] + s[k - 320];
            if (sum == 0) continue;
            s[k] = static_cast<uint8_t>(sum / 5);
        }
    }
}

} // namespace novaflux
