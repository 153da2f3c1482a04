// The window display's index-to-pixel conversion on both effects' real frames (the frame each
// shows after 500 steps, through the palette it programmed), at the picture sizes the window
// draws: the 320x200 texture a GPU scales itself, the 960x720 window, and the 1280x960 picture
// of a 1280x1024 full screen that the CPU path scales in the conversion. Also the lookup's
// rebuild, done once per palette change.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clip.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "window/winpicture.h"

namespace {

constexpr int warmup = 500;

// The layouts SDL reports for a 32-bit (depth 24, Xvfb's) and a 16-bit display.
constexpr window::pixellayout rgb888{4, 0x00ff0000, 0x0000ff00, 0x000000ff, 0};
constexpr window::pixellayout rgb565{2, 0xf800, 0x07e0, 0x001f, 0};

const bench::clip& clipof(bool nova) {
    static const bench::clip scorcher = bench::record(scorcher::effect(), warmup, 1);
    static const bench::clip novaflux = bench::record(novaflux::effect(), warmup, 1);
    return nova ? novaflux : scorcher;
}

void convert(benchmark::State& state, bool nova, int w, int h, window::pixellayout layout) {
    const bench::clip& c = clipof(nova);
    std::array<uint32_t, 256> lut{};
    window::buildlut(c.palette, layout, lut);
    const int pitch = w * layout.bytes;
    // uint32_t elements keep the rows aligned for either pixel size.
    std::vector<uint32_t> pixels(static_cast<size_t>(pitch) * h / sizeof(uint32_t) + 1);
    const uint8_t* indices = c.frames.front().data();
    for (auto _ : state) {
        window::convertframe(indices, lut, layout.bytes, pixels.data(), pitch, w, h);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    const auto n = static_cast<int64_t>(state.iterations()) * w * h;
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(n * layout.bytes);
}

void lutonly(benchmark::State& state) {
    const bench::clip& c = clipof(true);
    std::array<uint32_t, 256> lut{};
    for (auto _ : state) {
        window::buildlut(c.palette, rgb888, lut);
        benchmark::DoNotOptimize(lut.data());
        benchmark::ClobberMemory();
    }
}

void registerall() {
    struct size {
        int w, h;
    };
    const size sizes[] = {{320, 200}, {960, 720}, {1280, 960}};
    for (bool nova : {false, true}) {
        const std::string fx = nova ? "novaflux" : "scorcher";
        for (size s : sizes) {
            const std::string dims = std::to_string(s.w) + "x" + std::to_string(s.h);
            benchmark::RegisterBenchmark(("BM_convertframe/" + fx + "/" + dims + "/32bit").c_str(),
                                         convert, nova, s.w, s.h, rgb888)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("BM_convertframe/" + fx + "/1280x960/16bit").c_str(), convert,
                                     nova, 1280, 960, rgb565)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_buildlut", lutonly)->Unit(benchmark::kMicrosecond);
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
