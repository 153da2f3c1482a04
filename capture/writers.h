// The three pictures fxcapture writes from the frames an effect draws: the raw buffers, a PNG of
// the last frame, an animated GIF of them all. Each writer is set up before the run and does
// not allocate per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/encoders.h"
#include "capture/output.h"
#include "frame/dac.h"

namespace capture {

inline constexpr int maxjobs = 256;

// Gets every frame as the display would have shown it, with the palette then in effect.
class framesink {
  public:
    virtual ~framesink() = default;
    // One frame (64000 palette indices). False once the output has failed.
    virtual bool take(const uint8_t* frame, const frame::rawpalette& palette) = 0;
    // After the last frame, which is passed again. False when the output failed.
    virtual bool finish(const uint8_t* last, const frame::rawpalette& palette) = 0;
    // Why take or finish failed when the output itself did not.
    virtual std::string failure() const { return "the picture library failed to encode a picture"; }
};

// Nearest sampling of the 320x200 screen onto a 4:3 picture of K * 320 x K * 240.
struct scaler {
    explicit scaler(int k);
    int width, height;
    std::vector<uint16_t> col, row; // source column of each picture column, source row of each row
};

// Every frame's 64000 bytes, in order.
class rawsink : public framesink {
  public:
    explicit rawsink(outfile& f) : out(f) {}
    bool take(const uint8_t* frame, const frame::rawpalette&) override;
    bool finish(const uint8_t*, const frame::rawpalette&) override { return out.ok(); }

  private:
    outfile& out;
};

// The last frame as an 8-bit indexed PNG whose palette is the DAC's colours (frame::dacrgb).
class pngsink : public framesink {
  public:
    pngsink(outfile& f, int scale) : out(f), size(scale) {}
    bool take(const uint8_t*, const frame::rawpalette&) override { return true; }
    bool finish(const uint8_t* last, const frame::rawpalette& palette) override;

  private:
    outfile& out;
    scaler size;
};

// The last frame as a size x size PNG for a launcher: the whole 4:3 picture, size wide, centred
// between transparent bars, each pixel the average, in linear light, of the screen area it
// covers, so a dot smaller than a pixel still shows.
class iconsink : public framesink {
  public:
    iconsink(outfile& f, int size);
    bool take(const uint8_t*, const frame::rawpalette&) override { return true; }
    bool finish(const uint8_t* last, const frame::rawpalette& palette) override;

  private:
    outfile& out;
    int size;
    std::vector<uint8_t> pixels;
};
inline constexpr int miniconsize = 16, maxiconsize = 1024;

// Keeps frame j (0-based) when 5j mod 7 < 5: five of every seven, the first always, none twice in
// a row dropped. Shown for 2/100 s each, seven VGA frames of 1/70.086 s become 1/10 s.
bool gifkeeps(uint64_t j);
inline constexpr int gifdelay = 2; // hundredths of a second

// The frames gifkeeps picks, as a looping GIF89a whose colour table is the palette at the first
// frame (the effects program it once, at start-up). Every image is compressed on its own, so with
// jobs > 1 up to 2 x jobs kept frames are copied and compressed at once on worker threads, each
// into memory, and written in order: the file is the same byte for byte whatever jobs is.
class gifsink : public framesink {
  public:
    // jobs: 1 compresses on the calling thread; 1 to maxjobs.
    gifsink(outfile& f, int scale, int jobs = 1);
    ~gifsink() override;
    bool take(const uint8_t* frame, const frame::rawpalette& palette) override;
    bool finish(const uint8_t* last, const frame::rawpalette& palette) override;

  private:
    struct encoder;
    struct pool;
    bool start(const frame::rawpalette& palette);
    bool writeout(const std::vector<uint8_t>& image);

    outfile& out;
    scaler size;
    std::unique_ptr<gifencoder> stream; // the opening and the trailer
    std::unique_ptr<encoder> inline_;   // jobs == 1
    std::unique_ptr<pool> workers;      // jobs > 1
    std::vector<uint8_t> image;
    uint64_t seen = 0;
};

} // namespace capture
