// The video fxcapture writes: every frame, at the VGA's exact rate, as H.264 (MP4, MKV) or VP9
// (WebM) through FFmpeg's libraries, at 4:3 with the same nearest sampling as the pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/options.h"
#include "capture/output.h"
#include "capture/writers.h"

namespace capture {

// One frame lasts 1796/125875 s: 359 200 pixel clocks of 1/25 175 000 s.
inline constexpr int framenum = 1796, frameden = 125875;

class videosink : public framesink {
  public:
    // crf within crfrange(kind); threads: the encoder's, 1 to maxjobs. Nothing happens until open.
    videosink(outfile& f, container kind, int scale, int crf, int threads);
    ~videosink() override;

    // Sets up the encoder and writes the container's header into f; false with failure() set,
    // or with f's error when f failed.
    bool open();
    bool take(const uint8_t* frame, const frame::rawpalette& palette) override;
    // Drains the encoder and writes the container's index.
    bool finish(const uint8_t* last, const frame::rawpalette& palette) override;
    std::string failure() const override;

  private:
    struct state;
    std::unique_ptr<state> s;
};

} // namespace capture
