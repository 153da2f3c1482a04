// The in-place five-point averaging passes of both effects, made fast without changing a byte:
// rows run together as a wavefront, each a few columns behind the one above, so a cell's left
// and upper neighbours are ready when it is reached. The instruction set is picked from the CPU at
// run time; every path gives the same bytes as the plain row-by-row loop.
#pragma once

#include <cstdint>

namespace fivepoint {

// The code paths, slowest first: plain C++ (any CPU), SSE2 (any x86-64), AVX2.
enum class simd : uint8_t { portable, sse2, avx2 };

// True when this build and this CPU can run path p.
bool hassimd(simd p);
// The path the passes take when none is named: the last one hassimd accepts.
simd bestsimd();
// "portable", "sse2" or "avx2".
const char* simdname(simd p);

// One pass over columns 1..318 of rows 1..198 of the 320x200 buffer s, top to bottom and left
// to right: a cell gets (centre + right + left + below + above) / 5, truncated, its left and
// upper neighbours already holding this pass's results. Only those cells are written.
// p must be a path hassimd accepts (unchecked).
void fivepoint(uint8_t* s, simd p = bestsimd());

// The same visiting order over columns 220..318 of rows 1..198, but a cell's mean goes to the
// cell, then to its left neighbour, then to column 318 - c of its row; a zero sum writes nothing.
// p must be a path hassimd accepts (unchecked).
void fivepointmirror(uint8_t* s, simd p = bestsimd());

} // namespace fivepoint
