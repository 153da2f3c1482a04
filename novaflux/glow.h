// The glow filter: one in-place five-point averaging pass over frame::vscreen.
#pragma once

namespace novaflux {

// Visits columns 1..318 of rows 1..198, top to bottom and left to right, and writes the centre
// only: (centre + right + left + below + above) / 5, truncated, with the left and upper
// neighbours already updated by this pass. A zero sum writes nothing; the border is only read.
// Runs as a wavefront of rows on the CPU's best vector path; the same bytes as interpolplain.
void interpol();
// The same pass as the plain row-by-row loop: the reference for tests and benchmarks.
void interpolplain();

} // namespace novaflux
