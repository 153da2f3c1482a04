// What the AVX2 kernels share across their translation units (the strip kernel in fivepoint.cpp,
// each rolling kernel in a file of its own): the lane vector type, the blocks of 16 steps and
// their transposes (fivepoint_blocks.inc), and the entries one unit calls in another. Functions
// carry the target as FX_AVX2 instead of whole files being built for AVX2, so that no AVX2
// instruction runs before hassimd(simd::avx2) has said yes.
#pragma once

#include "frame/frame.h"

#include <cstdint>

// x86-64 with GCC or clang: the SSE2 and AVX2 kernels are built.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FX_X86 1
#include <immintrin.h>
#else
#define FX_X86 0
#endif

#if FX_X86

#define FX_INLINE inline __attribute__((always_inline))
#define FX_AVX2 __attribute__((target("avx2")))

namespace fivepoint::avx2 {

// 32 lanes in two vectors: a holds the even lanes, b the odd ones (in each 128-bit half eight
// lanes, the high half from lane 16 on). Then a lane's upper neighbour in b and lower neighbour
// in a sit in the same position, and only the other two need a shift.
struct V {
    using vec = __m256i;
    using bvec = __m256i;
    static constexpr int lanes = 32, nv = 2, width = 16, bgroups = 1, pergroup = 2;
    static constexpr int lane(int v, int i) { return (i < 8 ? 2 * i : 16 + 2 * (i - 8)) + v; }
    // A row register holds lane j in its low half and 16 + j in its high half; the even ones go
    // to a, the odd ones to b.
    static constexpr int row(int part, int m) { return 2 * m + part; }

    static FX_AVX2 FX_INLINE vec add(vec a, vec b) { return _mm256_add_epi16(a, b); }
    static FX_AVX2 FX_INLINE vec div5(vec s) {
        return _mm256_mulhi_epu16(s, _mm256_set1_epi16(13108));
    }
    static FX_AVX2 FX_INLINE vec less(vec a, vec b) { return _mm256_cmpgt_epi16(b, a); }
    static FX_AVX2 FX_INLINE vec set1(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
    static FX_AVX2 FX_INLINE vec select(vec m, vec a, vec b) { return _mm256_blendv_epi8(b, a, m); }
    static FX_AVX2 FX_INLINE bool none(vec a) { return _mm256_testz_si256(a, a); }
    static FX_AVX2 FX_INLINE vec load16(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    // Above an odd lane is the even lane before it, in the same position of a. Above an even
    // lane is b one position down; lane 0 takes the above row, b's top lane of d0.
    static FX_AVX2 FX_INLINE void ups(const vec* qa, const vec* d0, vec* above) {
        above[0] = _mm256_alignr_epi8(qa[1], _mm256_permute2x128_si256(d0[1], qa[1], 0x21), 14);
        above[1] = qa[0];
    }
    // Below an even lane is the odd one after it, in the same position of b. Below an odd lane
    // is a one position up; lane 31 (the above row) takes anything.
    static FX_AVX2 FX_INLINE void downs(const vec* d2, vec* below) {
        below[0] = d2[1];
        below[1] = rotdown(d2[0]);
    }
    // The 32 lanes turned by one, for wavefronts whose lanes are all rows: lane 2 i takes lane
    // 2 i - 1 (lane 0 lane 31), the odd lanes' vector b one element up; lane 2 i + 1 takes lane
    // 2 i + 2 (lane 31 lane 0), the even lanes' vector a one element down.
    static FX_AVX2 FX_INLINE vec rotup(vec b) {
        return _mm256_alignr_epi8(b, _mm256_permute2x128_si256(b, b, 0x01), 14);
    }
    static FX_AVX2 FX_INLINE vec rotdown(vec a) {
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, a, 0x01), a, 2);
    }

    static FX_AVX2 FX_INLINE vec unpacklo16(vec a, vec b) { return _mm256_unpacklo_epi16(a, b); }
    static FX_AVX2 FX_INLINE vec unpackhi16(vec a, vec b) { return _mm256_unpackhi_epi16(a, b); }
    static FX_AVX2 FX_INLINE vec unpacklo32(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
    static FX_AVX2 FX_INLINE vec unpackhi32(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
    static FX_AVX2 FX_INLINE vec unpacklo64(vec a, vec b) { return _mm256_unpacklo_epi64(a, b); }
    static FX_AVX2 FX_INLINE vec unpackhi64(vec a, vec b) { return _mm256_unpackhi_epi64(a, b); }
    static FX_AVX2 FX_INLINE vec lowbyte(vec a) {
        return _mm256_and_si256(a, _mm256_set1_epi16(0xff));
    }
    static FX_AVX2 FX_INLINE vec highbyte(vec a) { return _mm256_srli_epi16(a, 8); }
    static FX_AVX2 FX_INLINE vec joinbytes(vec lo, vec hi) {
        return _mm256_or_si256(lo, _mm256_slli_epi16(hi, 8));
    }
    // Row j holds lane j in its low half and lane 16 + j in its high half.
    static constexpr int halves = 2;
    static FX_AVX2 FX_INLINE bvec join(const __m128i* half) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(half[0]), half[1], 1);
    }
    static FX_AVX2 FX_INLINE __m128i half(bvec x, int h) {
        return h ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x);
    }

    static constexpr int bytes = 32;
    static FX_AVX2 FX_INLINE bvec bload(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static FX_AVX2 FX_INLINE void bstore(uint8_t* p, bvec x) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
    }
    static FX_AVX2 FX_INLINE bvec bor(bvec a, bvec b) { return _mm256_or_si256(a, b); }
    static FX_AVX2 FX_INLINE bvec band(bvec a, bvec b) { return _mm256_and_si256(a, b); }
    static FX_AVX2 FX_INLINE bvec bzero(bvec a) {
        return _mm256_cmpeq_epi8(a, _mm256_setzero_si256());
    }
    static FX_AVX2 FX_INLINE bvec setfirst(bvec a, uint8_t b) {
        const __m256i first = _mm256_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return _mm256_blendv_epi8(a, _mm256_set1_epi8(static_cast<char>(b)), first);
    }
    static FX_AVX2 FX_INLINE bvec breverse(bvec x) {
        const __m256i rev = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, rev), 0x4E);
    }
};

#define FX_TARGET FX_AVX2
#include "fivepoint_blocks.inc"
#undef FX_TARGET

// The entries, all on the 320x200 buffer s and for a CPU with AVX2 (unchecked).
// fivepoint() on its own (fivepoint_rollcentre.cpp).
void rollcentre(uint8_t* s);
// fivepointmirror() on its own, or false with nothing done when the strips must do it all: a
// byte of 128 or more in columns 219..319, found before any row is out (fivepoint_rollmirror.cpp).
bool rollmirror(uint8_t* s);
// Rows r0..198 of the mirror pass by the strips, the rows above them done, r0 >= 1: where
// rollmirror hands over when it finds such a byte later (fivepoint.cpp).
void mirrorstrips(uint8_t* s, int r0);

} // namespace fivepoint::avx2

#endif
