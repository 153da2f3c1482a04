// The terminal encoder on both effects' real frames: time to encode one frame and the bytes it
// sends, at three terminal sizes and both colour depths. Each effect runs 500 steps on the
// in-memory display first, so the frames are the steady picture, not the empty start.
#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clip.h"
#include "frame/frame.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "terminal/termencode.h"
#include "terminal/termimage.h"

namespace {

constexpr int warmup = 500, recorded = 256;

using bench::clip;

const clip& clipof(int effect) {
    static const clip scorcher = bench::record(scorcher::effect(), warmup, recorded);
    static const clip novaflux = bench::record(novaflux::effect(), warmup, recorded);
    return effect == 0 ? scorcher : novaflux;
}

// Arguments: effect (0 SCORCHER, 1 NOVAFLUX), columns, rows, depth (0 256 colours, 1 truecolor),
// colour tolerance, the step between the frames sent (2: every second frame, as the terminal
// display sends truecolor), and in 256 colours whether the dots are dithered.
void encode(benchmark::State& state) {
    const clip& c = clipof(static_cast<int>(state.range(0)));
    const auto depth =
        state.range(3) ? terminal::colourdepth::truecolor : terminal::colourdepth::ansi256;
    const size_t step = static_cast<size_t>(state.range(5));
    terminal::termencoder e;
    e.resize(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), depth);
    e.settolerance(static_cast<int>(state.range(4)));
    e.setdither(state.range(6) != 0);
    const double full = static_cast<double>(e.encode(c.frames.back().data(), c.palette).size());
    size_t k = 0, bytes = 0;
    for (auto _ : state) {
        const auto out = e.encode(c.frames[k].data(), c.palette);
        benchmark::DoNotOptimize(out.data());
        bytes += out.size();
        // The clip loops: its last frame leads into its first as any two frames would.
        k = (k + step) % c.frames.size();
    }
    state.counters["bytes/frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["redraw bytes"] = full;
    state.SetLabel(std::string(state.range(0) ? "novaflux " : "scorcher ") +
                   (state.range(3)   ? "truecolor"
                    : state.range(6) ? "256 colours"
                                     : "256 colours undithered"));
}

// What the terminal display sends (truecolor: tolerance 6, every second frame), and beside it
// every frame exactly, as before.
void sizes(benchmark::internal::Benchmark* b) {
    for (int fx : {0, 1})
        for (int depth : {1, 0})
            for (auto [cols, rows] : {std::pair{80, 25}, {160, 50}, {200, 60}}) {
                b->Args({fx, cols, rows, depth, 0, 1, 1});
                if (depth == 1) b->Args({fx, cols, rows, depth, 6, 2, 1});
            }
}

// Tolerances to choose from, at 160x50.
void tolerances(benchmark::internal::Benchmark* b) {
    for (int fx : {0, 1})
        for (int tol : {0, 2, 4, 6, 8, 12})
            b->Args({fx, 160, 50, 1, tol, 2, 1});
}

// 256 colours' coarser forms for a slow link, at 160x50, every third frame (about the rate
// a link of 1 Mbit/s takes them at): tolerances with and without the dither.
void coarse256(benchmark::internal::Benchmark* b) {
    for (int dither : {1, 0})
        for (int tol : {0, 6, 12, 24, 48, 96})
            b->Args({0, 160, 50, 0, tol, 3, dither});
}

// The image encoders. Arguments: effect, columns, rows, cell width, cell height, protocol
// (0 sixel, 1 kitty with PNG, 2 kitty with zlib RGB), the step between the frames sent (2:
// every second frame, as the display sends sixel).
void image(benchmark::State& state) {
    const clip& c = clipof(static_cast<int>(state.range(0)));
    const terminal::termpixels t{static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                                 static_cast<int>(state.range(3)),
                                 static_cast<int>(state.range(4))};
    const bool kitty = state.range(5) >= 1;
    const size_t step = static_cast<size_t>(state.range(6));
    terminal::sixelencoder sx;
    terminal::kittyencoder kt;
    kt.setformat(state.range(5) == 2 ? terminal::kittyencoder::format::rgb
                                     : terminal::kittyencoder::format::png);
    kitty ? kt.resize(t) : sx.resize(t);
    auto encode = [&](const std::vector<uint8_t>& f) {
        return kitty ? kt.encode(f.data(), c.palette) : sx.encode(f.data(), c.palette);
    };
    const double full = static_cast<double>(encode(c.frames.back()).size());
    size_t k = 0, bytes = 0;
    for (auto _ : state) {
        const auto out = encode(c.frames[k]);
        benchmark::DoNotOptimize(out.data());
        bytes += out.size();
        k = (k + step) % c.frames.size();
    }
    const terminal::pixelfit f = kitty ? kt.fit() : sx.fit();
    state.counters["bytes/frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["redraw bytes"] = full;
    state.SetLabel(std::string(state.range(0) ? "novaflux " : "scorcher ") +
                   (!kitty                ? "sixel "
                    : state.range(5) == 2 ? "kitty rgb "
                                          : "kitty png ") +
                   std::to_string(f.w) + "x" + std::to_string(f.h));
}

// Typical cells: 9x18 at 80x25, 8x16 at 160x50 (a 1280x800 window), 10x20 at 200x60; and
// xterm's 6x13 font at 160x50, the whole-process benchmark's.
void imagesizes(benchmark::internal::Benchmark* b) {
    for (int fx : {0, 1})
        for (int proto : {0, 1, 2})
            for (auto [cols, rows, cw, ch] :
                 {std::array{80, 25, 9, 18}, {160, 50, 8, 16}, {160, 50, 6, 13}, {200, 60, 10, 20}})
                b->Args({fx, cols, rows, cw, ch, proto, proto == 0 ? 2 : 1});
}

BENCHMARK(encode)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(image)->Apply(imagesizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(encode)->Name("tolerance")->Apply(tolerances)->Unit(benchmark::kMicrosecond);
BENCHMARK(encode)->Name("coarse256")->Apply(coarse256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
