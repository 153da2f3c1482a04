// The fast five-point passes against the plain loops, byte for byte, on every path this CPU can
// run: thousands of random buffers of every kind, and the two effects' own buffers over a
// thousand frame steps. Also which path the passes choose.
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fivepoint/fivepoint.h"
#include "frame/frame.h"
#include "frame/random.h"
#include "novaflux/effect.h"
#include "novaflux/glow.h"
#include "novaflux/stars.h"
#include "scorcher/effect.h"
#include "scorcher/fire.h"

namespace {

using fivepoint::simd;
using buffer = std::array<uint8_t, frame::screensize>;

const simd allpaths[] = {simd::portable, simd::sse2, simd::avx2};

std::vector<simd> paths() {
    std::vector<simd> p;
    for (simd s : allpaths)
        if (fivepoint::hassimd(s)) p.push_back(s);
    return p;
}

// A small xorshift generator: the cases are the same on every run.
struct rng {
    uint64_t s, bits = 0;
    int left = 0;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 32);
    }
    // Eight bytes from each step.
    uint8_t byte() {
        if (left == 0) {
            next();
            bits = s;
            left = 8;
        }
        --left;
        const auto b = static_cast<uint8_t>(bits);
        bits >>= 8;
        return b;
    }
    // True once in about `inn` calls.
    bool chance(unsigned inn) {
        return inn <= 256 ? byte() < 256 / inn : next() < UINT32_MAX / inn;
    }
};

struct kind {
    const char* name;
    int cases;
    void (*fill)(buffer&, rng&);
};

// Most kinds leave random bytes on the mirror pass's left wall and in the dark band: a zero
// sum must keep them, a non-zero one (even of 1..4, giving 0) must overwrite them.
void walls(buffer& b, rng& g) {
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 219; ++c)
            if (g.chance(3)) b[r * 320 + c] = g.byte();
}

// Bytes up to top at random on the passes' edges: rows 0 and 199, columns 0, 219 and 319.
void border(buffer& b, rng& g, uint8_t top) {
    b.fill(0);
    const unsigned inn = 1 + g.next() % 8;
    auto maybe = [&](int c, int r) {
        if (g.chance(inn)) b[r * 320 + c] = static_cast<uint8_t>(g.byte() & top);
    };
    for (int c = 0; c < 320; ++c)
        maybe(c, 0), maybe(c, 199);
    for (int r = 1; r < 199; ++r)
        maybe(0, r), maybe(219, r), maybe(319, r);
}

// Any byte below 128 (127 as often as the others), zero runs among them, any byte on the walls.
void below128(buffer& b, rng& g) {
    const unsigned inn = 2 + g.next() % 6;
    for (auto& x : b)
        x = g.chance(inn) ? 0 : static_cast<uint8_t>(g.byte() & 127);
    walls(b, g);
}

const kind kinds[] = {
    {"all zero", 1, [](buffer& b, rng&) { b.fill(0); }},
    // S = 1275, the largest sum there is.
    {"all 255", 1, [](buffer& b, rng&) { b.fill(255); }},
    {"dense, any byte", 400,
     [](buffer& b, rng& g) {
         for (auto& x : b)
             x = g.byte();
     }},
    // Zero sums everywhere but near a few cells.
    {"sparse, any byte", 600,
     [](buffer& b, rng& g) {
         b.fill(0);
         walls(b, g);
         const unsigned inn = 50 + g.next() % 4000;
         for (int k = 0; k < frame::screensize; ++k)
             if (g.chance(inn)) b[k] = g.byte();
     }},
    // Sums of 1..4 have a zero quotient but still write it.
    {"small values", 600,
     [](buffer& b, rng& g) {
         b.fill(0);
         walls(b, g);
         for (int k = 0; k < frame::screensize; ++k)
             if (g.chance(6)) b[k] = static_cast<uint8_t>(1 + g.next() % 4);
     }},
    // What the effects hold: blocks of 64 over faint glow.
    {"star blocks and glow", 600,
     [](buffer& b, rng& g) {
         b.fill(0);
         walls(b, g);
         for (int k = 0; k < frame::screensize; ++k)
             if (g.chance(4)) b[k] = static_cast<uint8_t>(g.next() % 65);
         for (int n = 0; n < 60; ++n) {
             const int x = 1 + g.next() % 318, y = 1 + g.next() % 198;
             for (int r = y - 1; r <= y + 1; ++r)
                 for (int c = x - 1; c <= x + 1; ++c)
                     b[r * 320 + c] = 64;
         }
     }},
    // One row of content among zero rows: the strips above and below it read it and may not be
    // skipped as all zero, the others may.
    {"one row", 400,
     [](buffer& b, rng& g) {
         b.fill(0);
         const int r = static_cast<int>(g.next() % 200);
         for (int c = 0; c < 320; ++c)
             b[r * 320 + c] = g.byte();
     }},
    // Content only where the passes read but never average: rows 0 and 199, columns 0 and 319,
    // and column 219 (the mirror pass's left edge).
    {"border cells only", 600, [](buffer& b, rng& g) { border(b, g, 255); }},
    {"border cells below 128", 300, [](buffer& b, rng& g) { border(b, g, 127); }},
    // The passes may take a faster way when every byte they read is below 128 (no sum reaches
    // 640): bytes up to 127 everywhere, then the same with one byte of 128 or more somewhere in
    // what the mirror pass reads, which must not change the result.
    {"dense, below 128", 300, [](buffer& b, rng& g) { below128(b, g); }},
    {"dense, below 128 but one byte", 300,
     [](buffer& b, rng& g) {
         below128(b, g);
         const int r = static_cast<int>(g.next() % 200), c = 219 + static_cast<int>(g.next() % 101);
         b[r * 320 + c] = static_cast<uint8_t>(128 | g.byte());
     }},
};

// "" when equal, else where they first differ and how many bytes do.
std::string compare(const buffer& want, const buffer& got) {
    if (want == got) return "";
    int first = -1, n = 0;
    for (int k = 0; k < frame::screensize; ++k)
        if (want[k] != got[k]) {
            if (first < 0) first = k;
            ++n;
        }
    std::ostringstream o;
    o << n << " bytes differ, first at column " << first % 320 << ", row " << first / 320
      << ": plain " << int{want[first]} << ", fast " << int{got[first]};
    return o.str();
}

// The plain loop on a copy of b.
buffer plain(const buffer& b, bool mirror) {
    buffer out = b;
    frame::vscreen = out.data();
    mirror ? scorcher::interpolfplain() : novaflux::interpolplain();
    frame::vscreen = nullptr;
    return out;
}

buffer fast(const buffer& b, bool mirror, simd p) {
    buffer out = b;
    mirror ? fivepoint::fivepointmirror(out.data(), p) : fivepoint::fivepoint(out.data(), p);
    return out;
}

TEST(fivepoint, EveryPathMatchesThePlainLoopsOnRandomBuffers) {
    const std::vector<simd> run = paths();
    std::string ran;
    for (simd p : run)
        ran += std::string(ran.empty() ? "" : " ") + fivepoint::simdname(p);
    RecordProperty("paths", ran);
    rng g{0x9e3779b97f4a7c15};
    buffer b;
    for (const kind& kd : kinds) {
        for (int n = 0; n < kd.cases; ++n) {
            kd.fill(b, g);
            for (bool mirror : {false, true}) {
                const buffer want = plain(b, mirror);
                for (simd p : run) {
                    const std::string diff = compare(want, fast(b, mirror, p));
                    ASSERT_EQ(diff, "")
                        << (mirror ? "fivepointmirror" : "fivepoint") << " on "
                        << fivepoint::simdname(p) << ", " << kd.name << " case " << n;
                }
            }
        }
    }
}

// The mirror pass takes a faster way only while every byte it reads is below 128. Among 127s a
// single byte of 132 or more makes a mean of 128 or more: such a byte in each row in turn, at the
// wall's left edge, inside it and at its right edge, must still give the plain loop's bytes.
TEST(fivepoint, MirrorPassWithOneLargeByteInAnyRow) {
    const std::vector<simd> run = paths();
    rng g{0x2545f4914f6cdd1d};
    buffer base;
    base.fill(127);
    walls(base, g);
    for (uint8_t big : {132, 255})
        for (int r = 0; r < 200; ++r)
            for (int c : {219, 270, 319}) {
                buffer b = base;
                b[r * 320 + c] = big;
                const buffer want = plain(b, true);
                for (simd p : run)
                    ASSERT_EQ(compare(want, fast(b, true, p)), "")
                        << fivepoint::simdname(p) << ", " << int{big} << " at row " << r
                        << ", column " << c;
            }
}

// The centre pass may start below rows that hold only zeros, where nothing changes. With each
// row in turn the first that is not all zero (everything below it random, or only its byte in
// column 319, which only its own column 318 reads), the result must not depend on where it
// starts.
TEST(fivepoint, CentrePassBelowEveryRunOfZeroRows) {
    const std::vector<simd> run = paths();
    rng g{0x6a09e667f3bcc909};
    for (bool onebyte : {false, true})
        for (int r = 0; r < 200; ++r) {
            buffer b{};
            for (int k = r * 320; k < frame::screensize; ++k)
                b[k] = onebyte ? 0 : g.byte();
            if (onebyte) b[r * 320 + 319] = 200;
            const buffer want = plain(b, false);
            for (simd p : run)
                ASSERT_EQ(compare(want, fast(b, false, p)), "")
                    << fivepoint::simdname(p) << ", zeros above row " << r
                    << (onebyte ? ", one byte" : "");
        }
}

// What one frame step leaves besides the buffer, so a step can be run twice from one start.
struct starstate {
    uint32_t seed;
    novaflux::fixed x[novaflux::max + 1], y[novaflux::max + 1], z[novaflux::max + 1];
    novaflux::fixed x1, y1;
    int32_t x2, y2;
    uint8_t i;
    static starstate save() {
        starstate s{frame::RandSeed, {},           {},           {},         novaflux::x1,
                    novaflux::y1,    novaflux::x2, novaflux::y2, novaflux::i};
        std::memcpy(s.x, novaflux::x, sizeof s.x);
        std::memcpy(s.y, novaflux::y, sizeof s.y);
        std::memcpy(s.z, novaflux::z, sizeof s.z);
        return s;
    }
    void restore() const {
        frame::RandSeed = seed;
        std::memcpy(novaflux::x, x, sizeof x);
        std::memcpy(novaflux::y, y, sizeof y);
        std::memcpy(novaflux::z, z, sizeof z);
        novaflux::x1 = x1;
        novaflux::y1 = y1;
        novaflux::x2 = x2;
        novaflux::y2 = y2;
        novaflux::i = i;
    }
};

// Each step runs the effect's own nextframe hook on one buffer and its drawing plus the plain
// loop on another, from the same state; every path's pass over the drawn buffer must give the
// plain loop's bytes too.
TEST(fivepoint, EffectsBuffersMatchThePlainLoopsOverAThousandSteps) {
    const std::vector<simd> run = paths();
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "SCORCHER" : "NOVAFLUX");
        const frame::effectdef fx = mirror ? scorcher::effect() : novaflux::effect();
        buffer hooked{}, reference{}, drawn;
        frame::RandSeed = mirror ? 0 : 0x5eed;
        if (!mirror) novaflux::initstars();
        for (int stepno = 1; stepno <= 1000; ++stepno) {
            const starstate before = starstate::save();
            frame::vscreen = hooked.data();
            fx.nextframe();
            before.restore();
            frame::vscreen = reference.data();
            mirror ? scorcher::feedfire() : novaflux::movestars();
            drawn = reference;
            mirror ? scorcher::interpolfplain() : novaflux::interpolplain();
            frame::vscreen = nullptr;
            ASSERT_EQ(compare(reference, hooked), "") << "the effect's hook, step " << stepno;
            for (simd p : run)
                ASSERT_EQ(compare(reference, fast(drawn, mirror, p)), "")
                    << fivepoint::simdname(p) << ", step " << stepno;
        }
    }
}

// The CPU's own account of its instruction sets, where the system gives one.
bool cpuinfohas(const std::string& flag) {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;)
            if (w == flag) return true;
        return false;
    }
    return false;
}

TEST(fivepoint, PassesTakeTheFastestPathTheCpuRuns) {
    RecordProperty("chosen", fivepoint::simdname(fivepoint::bestsimd()));
    EXPECT_TRUE(fivepoint::hassimd(simd::portable));
#if defined(__x86_64__)
    // Every x86-64 has SSE2; AVX2 as the CPU reports it to the system.
    EXPECT_TRUE(fivepoint::hassimd(simd::sse2));
    if (!std::ifstream("/proc/cpuinfo")) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
    ASSERT_TRUE(cpuinfohas("sse2")) << "cannot read the CPU's flags";
    const bool avx2 = cpuinfohas("avx2");
    EXPECT_EQ(fivepoint::hassimd(simd::avx2), avx2);
    EXPECT_EQ(fivepoint::bestsimd(), avx2 ? simd::avx2 : simd::sse2);
#else
    EXPECT_FALSE(fivepoint::hassimd(simd::sse2));
    EXPECT_FALSE(fivepoint::hassimd(simd::avx2));
    EXPECT_EQ(fivepoint::bestsimd(), simd::portable);
#endif
}

} // namespace
