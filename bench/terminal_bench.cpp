// The terminal encoder on both effects' real frames: time to encode one frame and the bytes it
// sends, at three terminal sizes and both colour depths. Each effect runs 500 steps on the
// in-memory display first, so the frames are the steady picture, not the empty start.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clip.h"
#include "frame/frame.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "terminal/termencode.h"

namespace {

constexpr int warmup = 500, recorded = 256;

using bench::clip;

const clip& clipof(int effect) {
    static const clip scorcher = bench::record(scorcher::effect(), warmup, recorded);
    static const clip novaflux = bench::record(novaflux::effect(), warmup, recorded);
    return effect == 0 ? scorcher : novaflux;
}

// Arguments: effect (0 SCORCHER, 1 NOVAFLUX), columns, rows, depth (0 256 colours, 1 truecolor).
void encode(benchmark::State& state) {
    const clip& c = clipof(static_cast<int>(state.range(0)));
    const auto depth = state.range(3) ? frame::colourdepth::truecolor : frame::colourdepth::ansi256;
    frame::termencoder e;
    e.resize(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), depth);
    const double full = static_cast<double>(e.encode(c.frames.back().data(), c.palette).size());
    size_t k = 0, bytes = 0;
    for (auto _ : state) {
        const auto out = e.encode(c.frames[k].data(), c.palette);
        benchmark::DoNotOptimize(out.data());
        bytes += out.size();
        // The clip loops: its last frame leads into its first as any two frames would.
        k = (k + 1) % c.frames.size();
    }
    state.counters["bytes/frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["redraw bytes"] = full;
    state.SetLabel(std::string(state.range(0) ? "novaflux " : "scorcher ") +
                   (state.range(3) ? "truecolor" : "256 colours"));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int fx : {0, 1})
        for (int depth : {1, 0})
            for (auto [cols, rows] : {std::pair{80, 25}, {160, 50}, {200, 60}})
                b->Args({fx, cols, rows, depth});
}

BENCHMARK(encode)->Apply(sizes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
