// The image encoders (sixel, and the kitty protocol as PNG or RGB, edited in place or whole) under
// libFuzzer: any picture and palette at any terminal geometry, from one tiny cell up to pictures
// past the largest scale, resized and re-encoded with changes between frames. The sanitizers catch
// any access outside the encoders' buffers (their output sizes are worked out at resize); the
// checks below are their contract. Palettes with and without black take sixel's opaque and
// transparent images.
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "frame/frame.h"
#include "terminal/termimage.h"

namespace {

void fill(FuzzedDataProvider& in, uint8_t* to, size_t n) {
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
    if (bytes.empty()) return;
    for (size_t k = 0; k < n; ++k)
        to[k] = bytes[k % bytes.size()];
}

template <class encoder> void run(FuzzedDataProvider& in, encoder& enc, uint8_t* pic) {
    frame::rawpalette palette{};
    const int frames = in.ConsumeIntegralInRange(1, 3);
    for (int f = 0; f < frames; ++f) {
        const bool resized = f == 0 || in.ConsumeBool();
        if (resized) {
            // Small geometries most often: every size class takes the same paths.
            const bool small = in.ConsumeBool();
            const terminal::termpixels t{in.ConsumeIntegralInRange(0, small ? 12 : 320),
                                         in.ConsumeIntegralInRange(0, small ? 6 : 120),
                                         in.ConsumeIntegralInRange(0, small ? 4 : 24),
                                         in.ConsumeIntegralInRange(0, small ? 6 : 48)};
            enc.resize(t);
        }
        if (in.ConsumeBool()) fill(in, &palette[0][0], sizeof palette);
        if (in.ConsumeBool()) {
            fill(in, pic, frame::screensize);
        } else {
            const int n = in.ConsumeIntegralInRange(0, 16);
            for (int k = 0; k < n; ++k)
                pic[in.ConsumeIntegralInRange(0, frame::screensize - 1)] =
                    in.ConsumeIntegral<uint8_t>();
        }
        // After a resize a picture that fits is drawn whole.
        const size_t n = enc.encode(pic, palette).size();
        if (n == 0 && resized && enc.fit().w > 0) std::abort();
        if constexpr (std::is_same_v<encoder, terminal::sixelencoder>) {
            // The wait covers the image's bytes at the budget, less under a period carried on,
            // and is no longer than they need.
            constexpr double perframe = terminal::sixelencoder::bytespersecond / 70.086;
            const int wait = enc.wait();
            if (wait < encoder::ticks || (wait + 1) * perframe <= static_cast<double>(n) ||
                (wait > encoder::ticks && wait > static_cast<double>(n) / perframe + 1))
                std::abort();
        }
        // The same picture and palette again: nothing to send.
        if (!enc.encode(pic, palette).empty()) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static std::vector<uint8_t> pic(frame::screensize);
    std::fill(pic.begin(), pic.end(), 0);
    if (in.ConsumeBool()) {
        terminal::sixelencoder enc;
        run(in, enc, pic.data());
    } else {
        terminal::kittyencoder enc;
        enc.setinplace(in.ConsumeBool());
        enc.setformat(in.ConsumeBool() ? terminal::kittyencoder::format::png
                                       : terminal::kittyencoder::format::rgb);
        run(in, enc, pic.data());
    }
    return 0;
}
