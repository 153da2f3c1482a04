// The five-point passes: the portable wavefront, the strip kernel built for SSE2 and for AVX2
// (fivepoint_strips.inc), and the choice between them and the AVX2 rolling kernels (their own
// files, behind fivepoint_avx2.h).
#include "fivepoint/fivepoint.h"

#include "fivepoint_avx2.h"
#include "frame/frame.h"

namespace fivepoint {

namespace {

// The plain loop's cells in wavefront order: strips of rows, row j of a strip two columns behind
// row j - 1, so each cell still finds its upper neighbours final and its lower ones old, and the
// rows' chains run side by side. A zero sum's centre and left neighbour are 0 already, so only
// the mirror write needs the test.
template <bool mirror> void portablepass(uint8_t* s) {
    constexpr int c0 = mirror ? 220 : 1, c1 = 318, height = 8;
    for (int r0 = 1; r0 <= 198; r0 += height) {
        const int n = r0 + height <= 199 ? height : 199 - r0;
        for (int t = c0; t <= c1 + 2 * (n - 1); ++t) {
            const int jlo = t > c1 ? (t - c1 + 1) / 2 : 0;
            const int jhi = (t - c0) / 2 < n - 1 ? (t - c0) / 2 : n - 1;
            for (int j = jlo; j <= jhi; ++j) {
                const int r = r0 + j, c = t - 2 * j, k = r * frame::cols + c;
                const unsigned sum =
                    s[k] + s[k + 1] + s[k - 1] + s[k + frame::cols] + s[k - frame::cols];
                const auto q = static_cast<uint8_t>(sum / 5);
                s[k] = q;
                if constexpr (mirror) {
                    s[k - 1] = q;
                    uint8_t& m = s[r * frame::cols + 318 - c];
                    m = sum ? q : m;
                }
            }
        }
    }
}

#if FX_X86
namespace sse2 {
#define FX_TARGET
// 32 lanes in four vectors of eight: each group of 16 lanes has its even lanes in one vector and
// its odd ones in the next. Then a lane's upper neighbour (for an odd lane) and lower neighbour
// (for an even one) sit in the same position of the other vector, and only the rest need a shift.
struct V {
    using vec = __m128i;
    using bvec = __m128i;
    static constexpr int lanes = 32, nv = 4, width = 8, bgroups = 2, pergroup = 2;
    static constexpr int lane(int v, int i) { return 16 * (v / 2) + 2 * i + v % 2; }
    // Row register m of transpose part 0 (even lanes) or 1 (odd lanes) within a group of 16.
    static constexpr int row(int part, int m) { return 2 * m + part; }

    static FX_INLINE vec add(vec a, vec b) { return _mm_add_epi16(a, b); }
    // s / 5 for s < 16384 (a sum of five bytes is at most 1275): s * 13108 / 2^16.
    static FX_INLINE vec div5(vec s) { return _mm_mulhi_epu16(s, _mm_set1_epi16(13108)); }
    static FX_INLINE vec less(vec a, vec b) { return _mm_cmplt_epi16(a, b); }
    static FX_INLINE vec set1(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
    static FX_INLINE vec select(vec m, vec a, vec b) {
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    // True when every bit of a is 0.
    static FX_INLINE bool none(vec a) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xffff;
    }
    static FX_INLINE vec load16(const int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    // Above an odd lane is the even lane before it; above an even lane the odd vector one
    // position down, whose lane 0 comes from the lane before the group: lane 15, or for lane 0
    // the above row, the top lane of d0.
    static FX_INLINE void ups(const vec* qa, const vec* d0, vec* above) {
        for (int v = 0; v < nv; v += 2) {
            const vec before = v == 0 ? d0[nv - 1] : qa[v - 1];
            above[v] = _mm_or_si128(_mm_slli_si128(qa[v + 1], 2), _mm_srli_si128(before, 14));
            above[v + 1] = qa[v];
        }
    }
    // Below an even lane is the odd lane after it; below an odd lane the even vector one
    // position up, whose top lane comes from the next group's lane 0 (anything for the last).
    static FX_INLINE void downs(const vec* d2, vec* below) {
        for (int v = 0; v < nv; v += 2) {
            below[v] = d2[v + 1];
            below[v + 1] =
                _mm_or_si128(_mm_srli_si128(d2[v], 2), _mm_slli_si128(d2[(v + 2) % nv], 14));
        }
    }

    static FX_INLINE vec unpacklo16(vec a, vec b) { return _mm_unpacklo_epi16(a, b); }
    static FX_INLINE vec unpackhi16(vec a, vec b) { return _mm_unpackhi_epi16(a, b); }
    static FX_INLINE vec unpacklo32(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
    static FX_INLINE vec unpackhi32(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
    static FX_INLINE vec unpacklo64(vec a, vec b) { return _mm_unpacklo_epi64(a, b); }
    static FX_INLINE vec unpackhi64(vec a, vec b) { return _mm_unpackhi_epi64(a, b); }
    static FX_INLINE vec lowbyte(vec a) { return _mm_and_si128(a, _mm_set1_epi16(0xff)); }
    static FX_INLINE vec highbyte(vec a) { return _mm_srli_epi16(a, 8); }
    static FX_INLINE vec joinbytes(vec lo, vec hi) {
        return _mm_or_si128(lo, _mm_slli_epi16(hi, 8));
    }
    // A byte vector is one lane's 16 bytes: row j of byte group grp is lane 16 * grp + j.
    static constexpr int halves = 1;
    static FX_INLINE bvec join(const __m128i* half) { return half[0]; }
    static FX_INLINE __m128i half(bvec x, int) { return x; }

    // Byte vectors for the mirror writes.
    static constexpr int bytes = 16;
    static FX_INLINE bvec bload(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static FX_INLINE void bstore(uint8_t* p, bvec x) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    }
    static FX_INLINE bvec bor(bvec a, bvec b) { return _mm_or_si128(a, b); }
    static FX_INLINE bvec band(bvec a, bvec b) { return _mm_and_si128(a, b); }
    static FX_INLINE bvec bzero(bvec a) { return _mm_cmpeq_epi8(a, _mm_setzero_si128()); }
    static FX_INLINE bvec setfirst(bvec a, uint8_t b) {
        return _mm_or_si128(_mm_andnot_si128(_mm_cvtsi32_si128(0xff), a), _mm_cvtsi32_si128(b));
    }
    static FX_INLINE bvec breverse(bvec x) {
        x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
        x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
        x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }
};
#include "fivepoint_blocks.inc"
#include "fivepoint_strips.inc"
#undef FX_TARGET
} // namespace sse2
#endif

} // namespace

#if FX_X86
namespace avx2 {
namespace {
#define FX_TARGET FX_AVX2
#include "fivepoint_strips.inc"
#undef FX_TARGET
} // namespace

// Full strips from r0 on (a strip's size does not change its bytes).
FX_AVX2 void mirrorstrips(uint8_t* s, int r0) {
    for (int k; r0 <= 198; r0 += k) {
        k = 199 - r0 < L - 2 ? 199 - r0 : L - 2;
        if (!zerorows(s, r0 - 1, r0 + k, 220, 318)) runstrip<true>(s, r0, k);
    }
}
} // namespace avx2
#endif

bool hassimd(simd p) {
    switch (p) {
    case simd::portable:
        return true;
#if FX_X86
    case simd::sse2:
        return true;
    case simd::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

simd bestsimd() {
    static const simd best = hassimd(simd::avx2)   ? simd::avx2
                             : hassimd(simd::sse2) ? simd::sse2
                                                   : simd::portable;
    return best;
}

const char* simdname(simd p) {
    switch (p) {
    case simd::sse2:
        return "sse2";
    case simd::avx2:
        return "avx2";
    default:
        return "portable";
    }
}

void fivepoint(uint8_t* s, simd p) {
#if FX_X86
    // No step of the centre pass depends on the data: one rolling wavefront does it all.
    if (p == simd::avx2) return avx2::rollcentre(s);
    if (p == simd::sse2) return sse2::runpass<false>(s);
#endif
    (void)p;
    portablepass<false>(s);
}

void fivepointmirror(uint8_t* s, simd p) {
#if FX_X86
    // The rolling wavefront holds while the wall's bytes are below 128, else the strips take over.
    if (p == simd::avx2) {
        if (!avx2::rollmirror(s)) avx2::runpass<true>(s);
        return;
    }
    if (p == simd::sse2) return sse2::runpass<true>(s);
#endif
    (void)p;
    portablepass<true>(s);
}

} // namespace fivepoint
