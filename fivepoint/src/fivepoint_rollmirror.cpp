// The AVX2 mirror pass as one rolling wavefront: all 32 lanes hold rows of the wall (columns
// 219..319), and a lane that finishes its row goes on with the row 32 below. It holds while the
// wall's bytes are below 128 and else hands over to the strips. bench/README.md has the design's
// measurements and what was tried.
#include "fivepoint_avx2.h"

#if FX_X86
namespace fivepoint::avx2 {

namespace {

using vec = V::vec;

// Row r is in lane (r + 31) % 32, its columns 219..319 taken one a step from step 4r on. Rows
// r - 1 and r sit in neighbouring lanes four steps apart, so the cell above is the lane before's
// result three steps back (after the left write it holds q(c + 1) at column c) and the cell
// below the next lane's byte four steps on; the strips' ramps, with more than half their
// lane-steps idle in this narrow wall, are gone.
//
// While every byte is below 128, every mean is too, and the kernel keeps in bit 7 of each result
// whether its sum was zero, so the mirror writes need no copy of the rows from before the pass.
// Results go to a staging row per lane; a row goes out to the buffer, mirror writes included,
// once it is done, in whole vectors and without masks.
//
// Steps between neighbouring rows, blocks of 16 steps in a pass (the last stores row 198's
// column 319), staging row width, staging rows (a spare one takes what is never used), and
// how many blocks after its start a row goes out (its last staged bytes, from two blocks
// back, have left the store queue by then).
constexpr int skew = 4, blocks = 56, stw = 160, slots = 64, spare = 64, late = 9;

constexpr int lane(int r) {
    return (r + 31) & 31;
}
// Lane g's element in its vector (a for even lanes, b for odd): eight in each 128-bit half.
constexpr int pos(int g) {
    return ((g & 15) >> 1) + 8 * (g >> 4);
}

// Lane of row r reads its step t at from(s, r) + t. Lanes without a row read zeros.
constexpr int zerolen = 16 * blocks + 16;
alignas(32) constexpr uint8_t zeros[zerolen] = {};
inline const uint8_t* from(const uint8_t* s, int r) {
    return r <= 199 ? s + r * stride + 219 - skew * r : zeros;
}
// Its step t goes to staging byte stageoff(r, b) + t: staging index 16 + t - 4r, so column
// c's result is at c - 203. Rows never written (0, 199 and past the end) go to the spare.
inline int stageoff(int r, int b) {
    return r >= 1 && r <= 198 ? (r & 63) * stw + 16 - skew * r : spare * stw - 16 * b;
}

// One-hot lane masks for the steps 4j of a block whose number is ph modulo 8: [0] the lane
// at column 219 (its result is its old byte, the left of column 220), [1] the lane at
// column 319 (it repeats the column-318 result, the cell above that of the next row).
struct masktable {
    alignas(32) int16_t m[8][4][2][16];
};
constexpr masktable makemasks() {
    masktable t{};
    for (int ph = 0; ph < 8; ++ph)
        for (int j = 0; j < 4; ++j) {
            t.m[ph][j][0][pos((4 * ph + j - 1) & 31)] = -1;
            t.m[ph][j][1][pos((4 * ph + j + 6) & 31)] = -1;
        }
    return t;
}
constexpr masktable masks = makemasks();

// Byte masks for the loads of a block whose number is ph modulo 8, row j as the loader
// builds it (lane j, then lane 16 + j): the bytes of columns 219..319 of the lanes' rows.
struct walltable {
    alignas(32) uint8_t m[8][16][32];
};
constexpr walltable makewall() {
    walltable t{};
    for (int ph = 0; ph < 8; ++ph)
        for (int g = 0; g < 32; ++g) {
            const int u = (g - 4 * ph + 1) & 31, j = u & 3, k = -(u >> 2) & 7;
            for (int i = 0; i < 16; ++i) {
                const int z = 16 * k - 4 * j + i;
                t.m[ph][g & 15][16 * (g >> 4) + i] = z >= 0 && z <= 100 ? 0xff : 0;
            }
        }
    return t;
}
constexpr walltable wallmasks = makewall();

// Lanes as above for lane g - 1: b one position down, lane 0 taking lane 31; a for b.
FX_AVX2 FX_INLINE void ups(const vec* r, vec* above) {
    above[0] = V::rotup(r[1]);
    above[1] = r[0];
}

// The chain between blocks: the last result, the lanes above from the last three steps, and
// the last step's old bytes.
struct state {
    vec q1[2], u1[2], u2[2], u3[2], dp[2];
};

// Steps t0..t0+15. Row 0 (lane 31 while first) only passes its bytes on: its result at
// column c + 1 is its byte at c, the cell above column c of row 1. Each result byte has bit
// 7 set when its sum is not zero.
template <bool first>
FX_AVX2 FX_INLINE void steps(const block& cur, const block& nxt, state& st, block& out,
                             const int16_t (*m)[2][16]) {
    vec q1[2], u1[2], u2[2], u3[2], dp[2], d0[2], dn[2], even[2], odd[2];
    for (int v = 0; v < 2; ++v) {
        q1[v] = st.q1[v];
        u1[v] = st.u1[v];
        u2[v] = st.u2[v];
        u3[v] = st.u3[v];
        dp[v] = st.dp[v];
    }
    const vec nonzero = _mm256_set1_epi16(0x80), ones = _mm256_set1_epi8(1);
    const vec high = _mm256_set1_epi16(static_cast<short>(0xff00));
    const vec row0 = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
        if (first || t % 4 == 0) step(cur, t, d0);
        // Per column pair: the lanes below four steps on, shifted once and added to the
        // centres as bytes (two bytes below 128 cannot carry), then beside each step's sum
        // the byte on its right, so that one multiply-add gives centre, right and below.
        if (t % 2 == 0) {
            V::downs(t + 4 < 16 ? cur[(t + 4) / 2] : nxt[(t + 4 - 16) / 2], dn);
            for (int v = 0; v < 2; ++v) {
                const vec cb = _mm256_add_epi8(dn[v], cur[t / 2][v]);
                even[v] = _mm256_blendv_epi8(cb, cur[t / 2][v], high);
                odd[v] = _mm256_blendv_epi8(t + 2 < 16 ? cur[t / 2 + 1][v] : nxt[0][v], cb, high);
            }
        }
        vec r[2], f[2];
        for (int v = 0; v < 2; ++v) {
            const vec ccb = _mm256_maddubs_epi16(t & 1 ? odd[v] : even[v], ones);
            const vec sum = V::add(V::add(ccb, u3[v]), q1[v]);
            r[v] = V::div5(sum);
            f[v] = _mm256_sign_epi16(nonzero, sum);
        }
        if (t % 4 == 0) {
            const int j = t / 4, v = j % 2 ? 0 : 1;
            r[v] = _mm256_blendv_epi8(r[v], d0[v], V::load16(m[j][0]));
            r[1 - v] = _mm256_blendv_epi8(r[1 - v], q1[1 - v], V::load16(m[j][1]));
        }
        if constexpr (first) r[1] = _mm256_blendv_epi8(r[1], dp[1], row0);
        for (int v = 0; v < 2; ++v) {
            const vec o = _mm256_or_si256(r[v], f[v]);
            out[t / 2][v] = t & 1 ? V::joinbytes(out[t / 2][v], o) : o;
        }
        vec up[2];
        ups(r, up);
        for (int v = 0; v < 2; ++v) {
            u3[v] = u2[v];
            u2[v] = u1[v];
            u1[v] = up[v];
            q1[v] = r[v];
            dp[v] = d0[v];
        }
    }
    for (int v = 0; v < 2; ++v) {
        st.q1[v] = q1[v];
        st.u1[v] = u1[v];
        st.u2[v] = u2[v];
        st.u3[v] = u3[v];
        st.dp[v] = dp[v];
    }
}

// Steps t0..t0+15 of every lane, lane g from src[g] + t0; seen gathers every byte loaded.
FX_AVX2 FX_INLINE void load(const uint8_t* const* src, int t0, block& pr, vec& seen) {
    vec rows[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        const __m128i half[2] = {bytes16(src[j] + t0), bytes16(src[16 + j] + t0)};
        rows[j] = V::join(half);
        seen = _mm256_or_si256(seen, rows[j]);
    }
    for (int part = 0; part < 2; ++part) {
        vec r[8], c[8];
        for (int q = 0; q < 8; ++q)
            r[q] = rows[V::row(part, q)];
        transpose8(r, c);
        for (int q = 0; q < 8; ++q)
            pr[q][part] = c[q];
    }
}

// Lane g's 16 result bytes to stage + off[g] + t0.
FX_AVX2 FX_INLINE void stage(uint8_t* stg, const int* off, int t0, const block& out) {
    vec rows[16];
    for (int part = 0; part < 2; ++part) {
        vec c[8], r[8];
        for (int q = 0; q < 8; ++q)
            c[q] = out[q][part];
        transpose8(c, r);
        for (int q = 0; q < 8; ++q)
            rows[V::row(part, q)] = r[q];
    }
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stg + off[j] + t0), V::half(rows[j], 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stg + off[16 + j] + t0), V::half(rows[j], 1));
    }
}

FX_AVX2 FX_INLINE vec load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
FX_AVX2 FX_INLINE void store32(uint8_t* p, vec x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// Row r out of its staging row st: column c's result (index c - 203) to column c - 1 for c =
// 220..319, and, where its sum was not zero, to column 318 - c for c = 220..318. The last
// windows overlap, so the old mirror bytes are all read before any is written.
FX_AVX2 FX_INLINE void flush(uint8_t* s, const uint8_t* st, int r) {
    uint8_t* const row = s + r * stride;
    const vec low7 = _mm256_set1_epi8(0x7f);
    const vec rev = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                     13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // Staging windows from 17, 49, 81 and 85 to the frame, from 17, 49, 81 and 84 to
    // mirror columns 67, 35, 3 and 0.
    constexpr int from[5] = {17, 49, 81, 85, 84}, mfrom[4] = {17, 49, 81, 84};
    vec x[5], old[4];
    for (int i = 0; i < 5; ++i)
        x[i] = load32(st + from[i]);
    for (int i = 0; i < 4; ++i)
        old[i] = load32(row + 84 - mfrom[i]);
    for (int i = 0; i < 4; ++i)
        store32(row + 202 + from[i], _mm256_and_si256(x[i], low7));
    for (int i = 0; i < 4; ++i) {
        const vec y = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x[i == 3 ? 4 : i], rev), 0x4E);
        store32(row + 84 - mfrom[i], _mm256_blendv_epi8(old[i], _mm256_and_si256(y, low7), y));
    }
}

// The bytes of the wall that the loads of steps t0..t0+15 take, ored; mask is the block's
// walltable entry.
FX_AVX2 inline vec loaded(const uint8_t* const* src, int t0, const uint8_t (*mask)[32]) {
    vec any = _mm256_setzero_si256();
    for (int j = 0; j < 16; ++j) {
        const __m128i half[2] = {bytes16(src[j] + t0), bytes16(src[16 + j] + t0)};
        any = _mm256_or_si256(any, _mm256_and_si256(V::join(half), load32(mask[j])));
    }
    return any;
}

// The bytes of columns 219..319 of rows r0..r1, ored.
FX_AVX2 FX_INLINE vec wall(const uint8_t* s, int r0, int r1) {
    vec any[4] = {};
    for (int r = r0; r <= r1; ++r) {
        const uint8_t* const row = s + r * stride;
        any[0] = _mm256_or_si256(any[0], load32(row + 219));
        any[1] = _mm256_or_si256(any[1], load32(row + 251));
        any[2] = _mm256_or_si256(any[2], load32(row + 283));
        any[3] = _mm256_or_si256(any[3], load32(row + 288));
    }
    return _mm256_or_si256(_mm256_or_si256(any[0], any[1]), _mm256_or_si256(any[2], any[3]));
}

} // namespace

// A zero sample row
// suggests an all-zero wall, which changes nothing: then one scan of the wall decides.
// Otherwise the wall's bytes are checked as they load: a row goes out only once the rows
// down to the one below it are loaded whole, so on a byte of 128 or more the strips take over
// from the first row not yet out.
FX_AVX2 bool rollmirror(uint8_t* s) {
    const vec high = _mm256_set1_epi8(static_cast<char>(0x80));
    const vec sample = wall(s, 100, 100);
    if (_mm256_testz_si256(sample, sample)) {
        const vec all = wall(s, 0, 199);
        if (_mm256_testz_si256(all, all)) return true;
        if (!_mm256_testz_si256(all, high)) return false;
    }
    alignas(32) uint8_t stg[(slots + 1) * stw];
    const uint8_t* src[32];
    int soff[32];
    for (int g = 0; g < 32; ++g) {
        src[g] = zeros;
        soff[g] = spare * stw;
    }
    for (int r = 0; r < 4; ++r)
        src[lane(r)] = from(s, r);
    block col[2], out;
    state st;
    for (int v = 0; v < 2; ++v)
        st.q1[v] = st.u1[v] = st.u2[v] = st.u3[v] = st.dp[v] = _mm256_setzero_si256();
    // The loads also take bytes outside the wall: only when one of 128 or more comes in,
    // the block's wall bytes are looked at alone.
    vec seen = _mm256_setzero_si256();
    load(src, 0, col[0], seen);
    bool clean =
        _mm256_testz_si256(seen, high) || _mm256_testz_si256(loaded(src, 0, wallmasks.m[0]), high);
    for (int b = 0; b < blocks; ++b) {
        const int t0 = 16 * b;
        for (int j = 0; j < 4; ++j) {
            soff[lane(4 * b + j)] = stageoff(4 * b + j, b);
            src[lane(4 * b + 4 + j)] = from(s, 4 * b + 4 + j);
        }
        const block& cur = col[b & 1];
        block& nxt = col[(b + 1) & 1];
        if (b + 1 < blocks) {
            seen = _mm256_setzero_si256();
            load(src, t0 + 16, nxt, seen);
            if (!_mm256_testz_si256(seen, high))
                clean = clean &&
                        _mm256_testz_si256(loaded(src, t0 + 16, wallmasks.m[(b + 1) & 7]), high);
        } else {
            for (auto& p : nxt)
                for (auto& x : p)
                    x = _mm256_setzero_si256();
        }
        if (!clean) {
            const int r0 = 4 * (b - late);
            if (r0 <= 1) return false;
            mirrorstrips(s, r0);
            return true;
        }
        for (int j = 0; j < 4; ++j) {
            const int r = 4 * (b - late) + j;
            if (r >= 1 && r <= 198) flush(s, stg + (r & 63) * stw, r);
        }
        if (b < 8)
            steps<true>(cur, nxt, st, out, masks.m[b & 7]);
        else
            steps<false>(cur, nxt, st, out, masks.m[b & 7]);
        stage(stg, soff, t0, out);
    }
    for (int r = 4 * (blocks - late); r <= 198; ++r)
        flush(s, stg + (r & 63) * stw, r);
    return true;
}

} // namespace fivepoint::avx2
#endif
