// The PNG and GIF encoders the writers drive, row by row. Two of each, which write the same
// bytes: on libpng and giflib (encoders.cpp, where Debian has them) and on zlib alone with an
// LZW coder of our own (ownencoders.cpp, the Windows build, which has no MinGW libpng or giflib).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/output.h"
#include "frame/dac.h"

namespace capture {

// One PNG onto an outfile: 8-bit indexed with a palette of 256 colours, or 8-bit RGBA.
class pngencoder {
  public:
    virtual ~pngencoder() = default;
    // Writes the signature and the header of a width x height image (1 to 65535 each), indexed
    // with palette's 256 colours, or RGBA when palette is null.
    virtual bool begin(int width, int height, const frame::rgb* palette) = 0;
    // The next row: width bytes, or 4 x width for RGBA; exactly height rows.
    virtual bool row(const uint8_t* pixels) = 0;
    // After the last row: the rest of the data and the end.
    virtual bool end() = 0;
};

// A looping GIF89a in pieces: the opening and the trailer once, and the images, each one
// compressed afresh so its bytes depend on its pixels alone; encoders of the same size may
// make a stream's images in any order and on any thread.
class gifencoder {
  public:
    virtual ~gifencoder() = default;
    // Appends the header, the logical screen with table's 256 colours and the block that loops
    // forever.
    virtual bool opening(const frame::rgb* table, std::vector<uint8_t>& into) = 0;
    // Replaces into with an image's control extension (shown for delay hundredths of a second),
    // its descriptor and, line by line, its pixels; the last line ends it.
    virtual bool begin(int delay, std::vector<uint8_t>& into) = 0;
    virtual bool line(const uint8_t* pixels) = 0;
    // Appends the trailer, after opening.
    virtual bool trailer(std::vector<uint8_t>& into) = 0;
};

// On libpng and giflib.
std::unique_ptr<pngencoder> libpng(outfile& out);
std::unique_ptr<gifencoder> giflib(int width, int height);
// On zlib and our own LZW coder: the same bytes.
std::unique_ptr<pngencoder> zlibpng(outfile& out);
std::unique_ptr<gifencoder> lzwgif(int width, int height);

} // namespace capture
