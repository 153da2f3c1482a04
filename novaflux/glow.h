// The glow filter: one in-place five-point averaging pass over frame::vscreen.
#pragma once

namespace novaflux {

// Visits columns 1..318 of rows 1..198, top to bottom and left to right, and writes the centre
// only: (centre + right + left + below + above) / 5, truncated, with the left and upper
// neighbours already updated by this pass. A zero sum writes nothing; the border is only read.
void interpol();

} // namespace novaflux
