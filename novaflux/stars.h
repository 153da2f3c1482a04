// The star field: max stars streaming outward from column 160, row 100 in fixed point, each
// re-placed at random when its drawn position leaves the box 16..304 x 16..184 or its depth
// reaches 1.0, and drawn every frame as a 3x3 block of colour 64. Pure computation on
// frame::vscreen; the palette goes through frame::setrgb.
#pragma once

#include <cstdint>

#include "novaflux/fixed.h"

namespace novaflux {

inline constexpr int max = 60;

// Column, row and depth of stars 1..max (entry 0 unused).
extern fixed x[max + 1], y[max + 1], z[max + 1];
// The step and drawn position of the star movestar is working on; nothing else reads them.
extern fixed x1, y1;
extern int32_t x2, y2;
// The star being placed or moved; starpalette counts its entries in it too.
extern uint8_t i;

// Places star n (1..max) at a whole column 80..239, row 50..149, depth 32..63, drawing the three
// in that order. Sums are checked (exit 215).
void setstar(uint8_t n);
// setstar for stars 1..max in ascending order: 180 draws.
void initstars();
// Programs entries 0..64: red = green = i*i >> 6, blue = i; entry 64 gets 64, 64, 64 as sent.
void starpalette();
// One frame of star n: step away from the centre, test the drawn position (one step beyond the
// kept one) and the depth, re-place, draw at the tested position, then lose 0.25 of depth.
// The six subtractions are checked (exit 215); the depth decrement is not.
void movestar(uint8_t n);
// movestar for stars 1..max in ascending order.
void movestars();

} // namespace novaflux
