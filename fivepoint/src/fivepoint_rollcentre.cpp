// The AVX2 centre pass as one rolling wavefront: all 32 lanes hold rows, and a lane that
// finishes its row goes on with the row 32 below, so no strip ramps up or down. bench/README.md
// has the design's measurements and what was tried.
#include "fivepoint_avx2.h"

#include <cstring>
#include <utility>

#if FX_X86
namespace fivepoint::avx2 {

namespace {

// Row r lives in lane (r - 1) % 32 and reaches column c at step 10 r + c, so a lane goes on from
// column 319 of its row straight to column 0 of the row 32 below, in the middle of a block. Lane
// g - 1 is the row above, whose result for column c came 10 steps earlier; lane g + 1 the row
// below, whose old byte for column c arrives 10 steps later. Both are rotations of the 32 lanes,
// off the step-to-step chain.
constexpr int skew = 10;
// The block holding row 198's column 318, the last cell written.
constexpr int lastblock = (skew * 198 + 318) / 16;

// Row starts fall at the same block offsets every five blocks (80 steps, eight rows), so a block
// is built for its phase p and the column-0 selects sit at known steps. Rows 8 k + j, j =
// firstj(p)..lastj(p), start (column 0) in block 5 k + p, at step 10 j - 16 p.
constexpr int firstj(int p) {
    return (16 * p + skew - 1) / skew;
}
constexpr int lastj(int p) {
    return (16 * p + 15) / skew;
}

template <int p, class F> FX_AVX2 FX_INLINE void forstarts(F&& f) {
    [&]<int... i>(std::integer_sequence<int, i...>) FX_AVX2 {
        (f(std::integral_constant<int, firstj(p) + i>{}), ...);
    }
    (std::make_integer_sequence<int, lastj(p) - firstj(p) + 1>{});
}

alignas(32) constexpr uint8_t zeros[400] = {};
// 16 bytes from ones + 16 - n: the first n of them set.
alignas(16) constexpr uint8_t ones[32] = {255, 255, 255, 255, 255, 255, 255, 255,
                                          255, 255, 255, 255, 255, 255, 255, 255};
// Element i of onehot[i] set: the lane mask of lanes 2 i and 2 i + 1 in their vector.
struct onehots {
    alignas(32) int16_t m[16][16];
    constexpr onehots() : m{} {
        for (int i = 0; i < 16; ++i)
            m[i][i] = -1;
    }
};
alignas(32) constexpr onehots onehot{};

FX_AVX2 FX_INLINE __m128i get(intptr_t a) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
}
FX_AVX2 FX_INLINE void put(intptr_t a, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), x);
}
FX_AVX2 FX_INLINE __m256i mask(int i) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(onehot.m[i]));
}

FX_AVX2 FX_INLINE __m256i byteat(__m256i x, int t) {
    return t & 1 ? V::highbyte(x) : V::lowbyte(x);
}

// Where each lane loads and stores. Lanes holding no row of the pass read zeros and store into a
// sink.
struct pass {
    // Lane g's load and store address of step 0: a + t is where step t's byte is.
    intptr_t lp[32], sp[32];
    uint8_t* s;
    // The row that is only read: the row below sees its bytes as its results.
    int first;
    // A straddling lane's 16 bytes, built from its two rows or split into them.
    alignas(16) uint8_t lpatch[2][16], spatch[2][16];
    // Row 199 with room past its end: the last block reads 10 bytes beyond the buffer.
    alignas(16) uint8_t tail[16 + 320 + 32];
    alignas(16) uint8_t sink[400];

    intptr_t lrow(int r) const {
        if (r >= first && r <= 198) return reinterpret_cast<intptr_t>(s) + (320 - skew) * r;
        if (r == 199) return reinterpret_cast<intptr_t>(tail + 16) - skew * r;
        return reinterpret_cast<intptr_t>(zeros + 32) - skew * r;
    }
    intptr_t srow(int r) const {
        if (r > first && r <= 198) return reinterpret_cast<intptr_t>(s) + (320 - skew) * r;
        return reinterpret_cast<intptr_t>(sink + 32) - skew * r;
    }
};

// Loads block b (steps 16 b..16 b + 15) of phase p.
template <int p> FX_AVX2 FX_INLINE void load(pass& x, int b, block& pr) {
    const int t0 = 16 * b, k = b / 5;
    int g1[2], n = 0;
    intptr_t fresh[2];
    forstarts<p>([&](auto j) FX_AVX2 {
        constexpr int o = skew * j - 16 * p;
        const int r = 8 * k + j, g = (r - 1) & 31;
        const intptr_t a = x.lrow(r);
        if constexpr (o == 0) {
            x.lp[g] = a;
        } else {
            // Steps before o from the old row, the rest from the new one.
            put(reinterpret_cast<intptr_t>(x.lpatch[n]),
                _mm_blend_epi16(get(x.lp[g] + t0), get(a + t0), (0xff << (o / 2)) & 0xff));
            x.lp[g] = reinterpret_cast<intptr_t>(x.lpatch[n]) - t0;
            g1[n] = g;
            fresh[n] = a;
            ++n;
        }
    });
    V::vec rows[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
        rows[j] = _mm256_blend_epi32(_mm256_castsi128_si256(get(x.lp[j] + t0)),
                                     _mm256_broadcastsi128_si256(get(x.lp[16 + j] + t0)), 0xf0);
    for (int part = 0; part < 2; ++part) {
        V::vec r[8], c[8];
        for (int m = 0; m < 8; ++m)
            r[m] = rows[2 * m + part];
        transpose8(r, c);
        for (int q = 0; q < 8; ++q)
            pr[q][part] = c[q];
    }
    for (int i = 0; i < n; ++i)
        x.lp[g1[i]] = fresh[i];
}

// Writes the first n bytes of v to a, keeping the rest (n in 0..16).
FX_AVX2 FX_INLINE void putfirst(intptr_t a, __m128i v, int n) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + 16 - n));
    put(a, _mm_blendv_epi8(get(a), v, m));
}

// Stores block b of phase p. Column 319 is never written; column 0 gets its old value back.
template <int p> FX_AVX2 FX_INLINE void store(pass& x, int b, const block& out) {
    const int t0 = 16 * b, k = b / 5;
    // The lanes whose store is split: a row start at step o > 0 (the old row takes steps
    // before o - 1, the new one steps o on), or a row ending at the block's last step.
    int g1[2], os[2], n = 0;
    intptr_t old[2], fresh[2];
    forstarts<p>([&](auto j) FX_AVX2 {
        constexpr int o = skew * j - 16 * p;
        const int r = 8 * k + j, g = (r - 1) & 31;
        if constexpr (o == 0) {
            x.sp[g] = x.srow(r);
        } else {
            old[n] = x.sp[g];
            fresh[n] = x.srow(r);
            x.sp[g] = reinterpret_cast<intptr_t>(x.spatch[n]) - t0;
            g1[n] = g;
            os[n] = o;
            ++n;
        }
    });
    if constexpr (lastj(p) == 7) {
        // Row 8 k + 8 starts at the next block's step 0.
        const int g = (8 * k + 7) & 31;
        old[n] = x.sp[g];
        fresh[n] = 0;
        x.sp[g] = reinterpret_cast<intptr_t>(x.spatch[n]) - t0;
        g1[n] = g;
        os[n] = 16;
        ++n;
    }
    V::vec rows[16];
    for (int part = 0; part < 2; ++part) {
        V::vec c[8], r[8];
        for (int q = 0; q < 8; ++q)
            c[q] = out[q][part];
        transpose8(c, r);
        for (int m = 0; m < 8; ++m)
            rows[2 * m + part] = r[m];
    }
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        put(x.sp[j] + t0, _mm256_castsi256_si128(rows[j]));
        put(x.sp[16 + j] + t0, _mm256_extracti128_si256(rows[j], 1));
    }
    for (int i = 0; i < n; ++i) {
        const __m128i v = get(reinterpret_cast<intptr_t>(x.spatch[i]));
        putfirst(old[i] + t0, v, os[i] - 1);
        if (os[i] < 16) {
            const intptr_t a = fresh[i] + t0;
            put(a, _mm_blendv_epi8(
                       v, get(a),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + 16 - os[i]))));
            x.sp[g1[i]] = fresh[i];
        }
    }
}

// Steps 16 b..16 b + 15 of phase p into out, from this block's bytes and the next's and the
// previous block's results. starts[i] is the mask of the i-th row starting here. The odd lanes
// of firstlane hold the first row: its results, read only as the cell above the next row, are
// replaced by its bytes, once per column pair and off the chain.
template <int p>
FX_AVX2 FX_INLINE void steps(const block& cur, const block& nxt, const block& prev, block& out,
                             __m256i* q, const __m256i* starts, __m256i firstlane) {
    __m256i d0[2], q1[2] = {q[0], q[1]}, dn = {}, up = {};
    d0[0] = V::lowbyte(cur[0][0]);
    d0[1] = V::lowbyte(cur[0][1]);
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
        __m256i d1[2], below[2], above[2], r[2];
        for (int v = 0; v < 2; ++v)
            d1[v] = t < 15 ? byteat(cur[(t + 1) / 2][v], t + 1) : V::lowbyte(nxt[0][v]);
        // The row below 10 steps on, the row above 10 steps back, shifted once per pair.
        const auto& dsrc = t + skew < 16 ? cur[(t + skew) / 2] : nxt[(t + skew - 16) / 2];
        const auto& usrc = t >= skew ? out[(t - skew) / 2] : prev[(t - skew + 16) / 2];
        if (t % 2 == 0) {
            dn = V::rotdown(dsrc[0]);
            up = V::rotup(usrc[1]);
        }
        below[0] = byteat(dsrc[1], t);
        below[1] = byteat(dn, t);
        above[0] = byteat(up, t);
        above[1] = byteat(usrc[0], t);
        for (int v = 0; v < 2; ++v) {
            __m256i around = V::add(V::add(d0[v], d1[v]), V::add(below[v], above[v]));
            // Keeps the compiler from moving the previous result's add to the front: only
            // one add and the multiply may sit on the chain from step to step.
            asm("" : "+x"(around));
            r[v] = V::div5(V::add(around, q1[v]));
        }
        int i = 0;
        forstarts<p>([&](auto j) FX_AVX2 {
            constexpr int o = skew * j - 16 * p, v = (j + 1) & 1;
            if (t == o) r[v] = _mm256_blendv_epi8(r[v], d0[v], starts[i]);
            ++i;
        });
        for (int v = 0; v < 2; ++v) {
            // Each pair is stored once, when whole.
            if (t & 1) out[t / 2][v] = V::joinbytes(q1[v], r[v]);
            q1[v] = r[v];
            d0[v] = d1[v];
        }
        if (t & 1) out[t / 2][1] = _mm256_blendv_epi8(out[t / 2][1], cur[t / 2][1], firstlane);
    }
    q[0] = q1[0];
    q[1] = q1[1];
}

template <int p>
FX_AVX2 FX_INLINE void runblock(pass& x, int b, const block& cur, block& nxt, const block& prev,
                                block& out, __m256i* q) {
    load<(p + 1) % 5>(x, b + 1, nxt);
    __m256i starts[2];
    int i = 0;
    forstarts<p>([&](auto j) FX_AVX2 { starts[i++] = mask(((8 * (b / 5) + j - 1) & 31) >> 1); });
    // The first row fills its lane for 20 blocks (320 steps).
    const __m256i firstlane =
        b < x.first * skew / 16 + 20 ? mask(((x.first - 1) & 31) >> 1) : _mm256_setzero_si256();
    steps<p>(cur, nxt, prev, out, q, starts, firstlane);
    store<p>(x, b, out);
}

// Blocks b..last (b a multiple of 5) in groups of five, one phase after the other.
FX_AVX2 __attribute__((noinline)) void runblocks(pass& x, int b, int last, block* col, block* res,
                                                 __m256i* q) {
    auto one = [&]<int p>(int n) FX_AVX2 {
        runblock<p>(x, n, col[n & 1], col[(n + 1) & 1], res[(n + 1) & 1], res[n & 1], q);
    };
    for (; b <= last; b += 5) {
        one.template operator()<0>(b);
        if (b + 1 > last) break;
        one.template operator()<1>(b + 1);
        if (b + 2 > last) break;
        one.template operator()<2>(b + 2);
        if (b + 3 > last) break;
        one.template operator()<3>(b + 3);
        if (b + 4 > last) break;
        one.template operator()<4>(b + 4);
    }
}

// The first row of s holding a byte other than 0, or 200.
FX_AVX2 inline int firstlit(const uint8_t* s) {
    for (int r = 0; r < 200; ++r) {
        const uint8_t* const row = s + r * stride;
        __m256i any = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 288));
        for (int c = 0; c < 288; c += 32)
            any =
                _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c)));
        if (!_mm256_testz_si256(any, any)) return r;
    }
    return 200;
}

} // namespace

// Rows above the first lit one but one are all zero sums (nothing changes), so the wavefront
// starts at a row a multiple of 8 (phase 0) at most two above it.
FX_AVX2 void rollcentre(uint8_t* s) {
    const int lit = firstlit(s);
    if (lit == 200) return;
    pass x;
    x.s = s;
    x.first = lit >= 2 ? (lit - 2) / 8 * 8 : 0;
    std::memset(x.tail, 0, sizeof x.tail);
    std::memset(x.sink, 0, sizeof x.sink);
    std::memcpy(x.tail + 16, s + 199 * stride, 320);
    const int b0 = x.first * skew / 16;
    // The rows before the first one: lane g holds the row of 32 before it that is 1 + g modulo 32.
    for (int g = 0; g < 32; ++g) {
        const int r = x.first - 32 + ((g + 1 - x.first) % 32 + 32) % 32;
        x.lp[g] = x.lrow(r);
        x.sp[g] = x.srow(r);
    }
    block col[2], res[2] = {};
    __m256i q[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    load<0>(x, b0, col[b0 & 1]);
    runblocks(x, b0, lastblock, col, res, q);
}

} // namespace fivepoint::avx2
#endif
