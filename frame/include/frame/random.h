// The pseudo-random source: a 32-bit linear congruential generator, seeded from the time of day.
#pragma once

#include <cstdint>

namespace frame {

// The generator's whole state; 0 at program start.
extern uint32_t RandSeed;

// RandSeed := RandSeed * 134775813 + 1 (mod 2^32).
void nextseed();
// Steps once, then returns the high 16 bits of RandSeed * n: 0..n-1, and 0 for n = 0.
uint16_t random(uint16_t n);
// Seeds from the system half's local time of day:
// (second * 256 + hundredths) << 16 | hour * 256 + minute.
void randomize();

} // namespace frame
