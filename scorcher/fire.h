// The wall fire: sparks on the right wall, an in-place diffusion pass that moves the fire one
// column leftwards and mirrors it onto the left wall, and the black-to-yellow palette ramp.
// The frame buffer is the fire's whole state; nothing here touches a display or a clock.
#pragma once

#include <cstdint>

namespace scorcher {

// Sparks dropped per frame.
inline constexpr int max = 20;

// The loop variable of the ramp and of the spark loop.
extern uint16_t i;

// Programs palette entries 0..64: red i, green i*i/64, blue 0 (entry 64 gets 64, 64, 0).
void firepalette();
// Draws max 3x3 sparks of 63 centred on column 317, rows random(190) + 5.
void feedfire();
// One pass over rows 1..198, columns 220..318, in place: a cell with a non-zero five-point sum S
// gets S / 5, and so do its left neighbour and its mirror cell 318 - c. Runs as a wavefront of
// rows on the CPU's best vector path; the same bytes as interpolfplain.
void interpolf();
// The same pass as the plain row-by-row loop: the reference for tests and benchmarks.
void interpolfplain();

} // namespace scorcher
