/*
 * Finds which recorded frame a screenshot shows. effectpalette and capturedframes supply the
 * colours and the raw frames, and findframe compares them with the screen in two stages: one
 * sample per frame pixel picks the closest frame, then every screen pixel of the picture is
 * checked against it.
 */
#include "shown.h"

#include <array>
#include <climits>
#include <cstdio>

#include "frame/frame.h"
#include "proc.h"
#include "testhost.h"

namespace fxtest {

frame::rawpalette effectpalette(const frame::effectdef& fx) {
    testhost h({{2, 0x01}});
    run(fx, h);
    return h.palette();
}

std::string capturedframes(const std::string& fxcapture, const std::string& effect, int frames,
                           const std::string& time) {
    procoptions o;
    o.args = {effect, "--frames", std::to_string(frames), "--raw", "-", "--quiet"};
    if (!time.empty()) o.args.insert(o.args.end(), {"--time", time});
    o.timeout = 60;
    procresult r = runproc(fxcapture, o);
    // A short or overlong stream counts as failure too, so findframe gets whole frames: 3 frames
    // must be exactly 3 times screensize bytes.
    if (!r.exited || r.code != 0 || r.out.size() != size_t(frames) * frame::screensize) return {};
    return std::move(r.out);
}

framematch findframe(const image& im, window::winrect pic, const std::string& frames,
                     const frame::rawpalette& palette) {
    // frame and wrong stay -1 when the stream holds no whole frame; outside is counted regardless.
    framematch m;
    std::array<frame::rgb, 256> colour{};
    for (int i = 0; i < 256; ++i)
        colour[i] = frame::dacrgb(palette[i]);
    m.outside = 0;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const bool in = x >= pic.x && x < pic.x + pic.w && y >= pic.y && y < pic.y + pic.h;
            m.outside += !in && !(im.at(x, y) == frame::rgb{0, 0, 0});
        }
    // Each frame pixel's sample: the screen pixel nearest its centre.
    std::vector<frame::rgb> sample(frame::screensize);
    // Doubling keeps the centre in whole numbers. With 320 columns in a picture 960 wide, column 0
    // samples x = 960 / 640 = 1 and column 1 samples 2880 / 640 = 4, the middles of their
    // three-pixel blocks.
    for (int r = 0; r < frame::rows; ++r)
        for (int c = 0; c < frame::cols; ++c)
            sample[r * frame::cols + c] = im.at(pic.x + (2 * c + 1) * pic.w / (2 * frame::cols),
                                                pic.y + (2 * r + 1) * pic.h / (2 * frame::rows));
    const long count = static_cast<long>(frames.size() / frame::screensize);
    long best = LONG_MAX;
    for (long k = 0; k < count; ++k) {
        const auto* f = reinterpret_cast<const uint8_t*>(frames.data()) + k * frame::screensize;
        long wrong = 0;
        // Counting stops once a frame is no better than the best so far; of equal frames the
        // earliest is kept.
        for (int p = 0; p < frame::screensize && wrong < best; ++p)
            wrong += !(colour[f[p]] == sample[p]);
        if (wrong < best) {
            best = wrong;
            m.frame = k;
        }
    }
    if (m.frame < 0) return m;
    // Every screen pixel of the picture shows the frame pixel under its centre.
    const auto* f = reinterpret_cast<const uint8_t*>(frames.data()) + m.frame * frame::screensize;
    m.wrong = 0;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            // The inverse of the sampling above: at width 960, x = 2 gives 1600 / 1920 = 0 and x =
            // 3 gives 2240 / 1920 = 1. The row is divided out before it is multiplied by cols, or
            // its fraction would spill into the column.
            const int src = ((2 * y + 1) * frame::rows / (2 * pic.h)) * frame::cols +
                            (2 * x + 1) * frame::cols / (2 * pic.w);
            const frame::rgb want = colour[f[src]], got = im.at(pic.x + x, pic.y + y);
            if (want == got) continue;
            // Only the first difference, in row order, is described; later ones are just counted.
            if (m.wrong++ == 0) {
                char where[160];
                std::snprintf(where, sizeof where,
                              "at %d,%d: %02x%02x%02x, want %02x%02x%02x (frame pixel %d,%d)",
                              pic.x + x, pic.y + y, got.r, got.g, got.b, want.r, want.g, want.b,
                              src % frame::cols, src / frame::cols);
                m.first = where;
            }
        }
    return m;
}

} // namespace fxtest
