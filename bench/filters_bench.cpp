// The five-point passes against their plain loops, the star motion and the sparks, and each
// effect's whole frame step. The passes run on a buffer the effect itself left after 500 frame
// steps (copied in before every pass, as a pass changes it; BM_copy is that copy alone) and on an
// all-zero one. The vector path the passes choose is in the context; every path this CPU runs is
// measured too.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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
using buffer = std::vector<uint8_t>;

constexpr int warmup = 500;
// One per cent of the 70.086 Hz frame period, in seconds.
constexpr double framepercent = 14.268e-3 / 100;

// Each effect's buffer after its warm-up, and (for NOVAFLUX) its stars then. Fixed seeds, so
// every run measures the same pictures.
struct scene {
    buffer nova = buffer(frame::screensize), fire = buffer(frame::screensize);
    uint32_t novaseed = 0, fireseed = 0;
    novaflux::fixed x[novaflux::max + 1], y[novaflux::max + 1], z[novaflux::max + 1];

    scene() {
        frame::RandSeed = 0x5eed;
        novaflux::initstars();
        frame::vscreen = nova.data();
        for (int k = 0; k < warmup; ++k)
            novaflux::effect().nextframe();
        novaseed = frame::RandSeed;
        std::memcpy(x, novaflux::x, sizeof x);
        std::memcpy(y, novaflux::y, sizeof y);
        std::memcpy(z, novaflux::z, sizeof z);
        frame::RandSeed = 0;
        frame::vscreen = fire.data();
        for (int k = 0; k < warmup; ++k)
            scorcher::effect().nextframe();
        fireseed = frame::RandSeed;
        frame::vscreen = nullptr;
    }
    // Puts the stars and the generator back as they were after the warm-up.
    void stars() const {
        std::memcpy(novaflux::x, x, sizeof x);
        std::memcpy(novaflux::y, y, sizeof y);
        std::memcpy(novaflux::z, z, sizeof z);
        frame::RandSeed = novaseed;
    }
};

const scene& warm() {
    static const scene s;
    return s;
}

const buffer& source(bool mirror, bool zero) {
    static const buffer zeros(frame::screensize);
    return zero ? zeros : mirror ? warm().fire : warm().nova;
}

void copyonly(benchmark::State& state) {
    buffer work(frame::screensize);
    const buffer& src = warm().nova;
    for (auto _ : state) {
        std::memcpy(work.data(), src.data(), frame::screensize);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}

// One pass per iteration over a fresh copy of the source: the effect's plain loop, its pass as
// the effect runs it (the chosen path), or the kernel on a named path.
enum class how { plain, effect, path };

void pass(benchmark::State& state, bool mirror, bool zero, how h, simd p) {
    buffer work(frame::screensize);
    const buffer& src = source(mirror, zero);
    frame::vscreen = work.data();
    for (auto _ : state) {
        std::memcpy(work.data(), src.data(), frame::screensize);
        if (h == how::plain) {
            mirror ? scorcher::interpolfplain() : novaflux::interpolplain();
        } else if (h == how::effect) {
            mirror ? scorcher::interpolf() : novaflux::interpol();
        } else {
            mirror ? fivepoint::fivepointmirror(work.data(), p)
                   : fivepoint::fivepoint(work.data(), p);
        }
        benchmark::ClobberMemory();
    }
    frame::vscreen = nullptr;
}

// The share of the 14.27 ms frame period one iteration took, from the loop's own wall clock (a
// rate counter would print it as a time).
void perframe(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.counters["frame%"] =
        spent.count() / static_cast<double>(state.iterations()) / framepercent;
}

// The effects' steps on their warmed-up buffers, carried on from one iteration to the next as
// the running program does.
void movestars(benchmark::State& state) {
    buffer work = warm().nova;
    warm().stars();
    frame::vscreen = work.data();
    for (auto _ : state) {
        novaflux::movestars();
        benchmark::ClobberMemory();
    }
    frame::vscreen = nullptr;
}

void feedfire(benchmark::State& state) {
    buffer work = warm().fire;
    frame::RandSeed = warm().fireseed;
    frame::vscreen = work.data();
    for (auto _ : state) {
        scorcher::feedfire();
        benchmark::ClobberMemory();
    }
    frame::vscreen = nullptr;
}

// The whole nextframe hook, or (plain) the same step with the plain loop.
void nextframe(benchmark::State& state, bool mirror, bool plain) {
    buffer work = mirror ? warm().fire : warm().nova;
    if (mirror)
        frame::RandSeed = warm().fireseed;
    else
        warm().stars();
    const frame::hook step = mirror ? scorcher::effect().nextframe : novaflux::effect().nextframe;
    frame::vscreen = work.data();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!plain) {
            step();
        } else if (mirror) {
            scorcher::feedfire();
            scorcher::interpolfplain();
        } else {
            novaflux::movestars();
            novaflux::interpolplain();
        }
        benchmark::ClobberMemory();
    }
    perframe(state, start);
    frame::vscreen = nullptr;
}

void registerall() {
    benchmark::RegisterBenchmark("BM_copy", copyonly);
    const simd paths[] = {simd::portable, simd::sse2, simd::avx2};
    for (bool mirror : {false, true}) {
        const std::string name = mirror ? "BM_interpolf" : "BM_interpol";
        for (bool zero : {false, true}) {
            const std::string buf = zero ? "/zero" : "/real";
            benchmark::RegisterBenchmark((name + "_plain" + buf).c_str(), pass, mirror, zero,
                                         how::plain, simd::portable);
            benchmark::RegisterBenchmark((name + buf).c_str(), pass, mirror, zero, how::effect,
                                         simd::portable);
            for (simd p : paths)
                if (fivepoint::hassimd(p))
                    benchmark::RegisterBenchmark(
                        (name + "_" + fivepoint::simdname(p) + buf).c_str(), pass, mirror, zero,
                        how::path, p);
        }
    }
    benchmark::RegisterBenchmark("BM_movestars", movestars);
    benchmark::RegisterBenchmark("BM_feedfire", feedfire);
    benchmark::RegisterBenchmark("BM_novaflux_nextframe", nextframe, false, false);
    benchmark::RegisterBenchmark("BM_novaflux_nextframe_plain", nextframe, false, true);
    benchmark::RegisterBenchmark("BM_scorcher_nextframe", nextframe, true, false);
    benchmark::RegisterBenchmark("BM_scorcher_nextframe_plain", nextframe, true, true);

    std::string all;
    for (simd p : paths)
        if (fivepoint::hassimd(p))
            all += std::string(all.empty() ? "" : " ") + fivepoint::simdname(p);
    benchmark::AddCustomContext("fivepoint_path", fivepoint::simdname(fivepoint::bestsimd()));
    benchmark::AddCustomContext("fivepoint_paths", all);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerall();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
