// The retrace grid's arithmetic: 128-bit products keep every tick exact.
#include "platform/retrace.h"

namespace platform {

uint64_t retracegrid::next(uint64_t now) {
    constexpr unsigned __int128 num = periodnum, den = periodden;
    if (!started) {
        started = true;
        origin = now;
    }
    const unsigned __int128 elapsed = now - origin;
    // Smallest k with floor(k * num / den) > elapsed, that is k * num >= (elapsed + 1) * den.
    const unsigned __int128 k = ((elapsed + 1) * den + num - 1) / num;
    return origin + static_cast<uint64_t>(k * num / den);
}

} // namespace platform
