// The terminal encoder under libFuzzer: any picture, palette and colour depth at any terminal
// size from 1x1 up, resized and re-encoded with changes between frames. The sanitizers catch any
// access outside the encoder's buffers; the checks below are its documented contract.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "frame/frame.h"
#include "terminal/termencode.h"

namespace {

// Sizes past the largest drawing area too, where the area sits in the middle; small ones most
// often, since every size class takes the same paths and small ones run fast.
int size(FuzzedDataProvider& in, int largest) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 40)
                            : in.ConsumeIntegralInRange(1, largest + 64);
}

void fill(FuzzedDataProvider& in, uint8_t* to, size_t n) {
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
    if (bytes.empty()) return;
    for (size_t k = 0; k < n; ++k)
        to[k] = bytes[k % bytes.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size_) {
    FuzzedDataProvider in(data, size_);
    static std::vector<uint8_t> pic(frame::screensize);
    std::fill(pic.begin(), pic.end(), 0);
    frame::rawpalette palette{};
    terminal::termencoder enc;

    const int frames = in.ConsumeIntegralInRange(1, 4);
    for (int f = 0; f < frames; ++f) {
        const bool resized = f == 0 || in.ConsumeBool();
        if (resized) {
            const auto depth = in.ConsumeBool() ? terminal::colourdepth::truecolor
                                                : terminal::colourdepth::ansi256;
            enc.resize(size(in, terminal::termencoder::maxcols),
                       size(in, terminal::termencoder::maxrows), depth);
        }
        if (in.ConsumeBool()) enc.settolerance(in.ConsumeIntegralInRange(0, 16));
        if (in.ConsumeBool()) fill(in, &palette[0][0], sizeof palette);
        if (in.ConsumeBool()) {
            fill(in, pic.data(), pic.size());
        } else {
            // A few cells changed, as between two frames of an effect.
            const int n = in.ConsumeIntegralInRange(0, 16);
            for (int k = 0; k < n; ++k)
                pic[in.ConsumeIntegralInRange(0, frame::screensize - 1)] =
                    in.ConsumeIntegral<uint8_t>();
        }
        // After a resize the screen is cleared and drawn whole.
        if (enc.encode(pic.data(), palette).empty() && resized) std::abort();
        // The same picture and palette again: at most the cells a tolerance left inexact, and
        // once more nothing to send.
        enc.encode(pic.data(), palette);
        if (!enc.encode(pic.data(), palette).empty()) std::abort();
    }
    return 0;
}
