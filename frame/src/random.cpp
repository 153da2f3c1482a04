#include "frame/random.h"

#include "frame/host.h"

namespace frame {

uint32_t RandSeed = 0;

void nextseed() {
    RandSeed = RandSeed * 134775813u + 1u;
}

uint16_t random(uint16_t n) {
    nextseed();
    return static_cast<uint16_t>((uint64_t{RandSeed} * n) >> 32);
}

void randomize() {
    const clocktime t = sys().gettime();
    RandSeed =
        (uint32_t{t.second} * 256 + t.hundredths) << 16 | (uint32_t{t.hour} * 256 + t.minute);
}

} // namespace frame
