// The terminal picture as real pixels, for terminals with a graphics protocol: sixel (DEC's
// bitmap bands, palette registers) and the kitty protocol (RGB images placed over cells). Pure,
// like the half-block encoder: a 320x200 indexed frame and its palette in, the bytes that bring
// the terminal to that picture out; no I/O, no clock, no allocation outside resize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "frame/dac.h"

namespace terminal {

// Where the picture lands in a terminal of cols x rows cells of cellw x cellh pixels: w x h screen
// pixels with the top-left one at pixel x, y. The largest 4:3 area that fits in the first
// userows rows (frame::fit43, rounded down), centred on black; from 320 pixels across, an
// integer number of screen columns per picture column (each source row then spans h / 200
// screen rows, nearest). All zero when nothing fits.
struct pixelfit {
    int w = 0, h = 0, x = 0, y = 0;
    int scale = 0; // screen columns per picture column, 0 when the picture is shrunk
    bool operator==(const pixelfit&) const = default;
};
pixelfit fitpixels(int cols, int userows, int cellw, int cellh);

// The terminal's geometry as the image encoders need it.
struct termpixels {
    int cols = 0, rows = 0;   // cells
    int cellw = 0, cellh = 0; // pixels per cell
};

// Pixels per cell from a text area of w x h pixels told for cols x rows cells. The window size
// and the terminal's answer may say anything, and the encoders' buffers follow the cell: an area
// wider or taller than any screen (maxscreenside), or one that gives cells under a pixel or over
// maxcellside, is no answer: 0 x 0.
inline constexpr long maxscreenside = 16384;
inline constexpr int maxcellside = 256;
struct cellpixels {
    int w = 0, h = 0;
};
cellpixels cellsize(long w, long h, int cols, int rows);

// What both encoders share: the layout, the picture at screen size as palette indexes, and the
// last frame sent, to send only what changed.
class imagelayout {
  public:
    // The picture's place in screen pixels, and the cells it touches.
    pixelfit fit() const { return place; }
    int firstcol() const { return c0; }
    int firstrow() const { return r0; }
    int lastcol() const { return c1; } // one past
    int lastrow() const { return r1; } // one past

  protected:
    // Lays out for t, keeping the last rows free when sparebottom (an image touching the last
    // row can scroll the screen); false when nothing fits.
    bool layout(const termpixels& t, bool sparebottom);
    // What changed since the last call, as one rectangle of screen pixels cut to whole cells, in
    // pixels relative to the picture's first cell; false when nothing did. All of the picture
    // after forget(). One rectangle, since for both protocols a second image or stream costs
    // more than the unchanged gap inside the first (SCORCHER's black band).
    struct box {
        int x = 0, y = 0, w = 0, h = 0;
    };
    bool changed(const uint8_t* pic, const frame::rawpalette& palette, box& out);
    void forget() { havelast = false; }

    termpixels term;
    pixelfit place;
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0; // the cells the picture touches
    int ox = 0, oy = 0;                 // the picture's offset within its first cell, in pixels
    std::vector<uint16_t> srccol;       // per screen column of the picture: its source column
    std::vector<uint16_t> srcrow;       // per screen row of the picture: its source row

  private:
    std::vector<uint8_t> lastframe;
    frame::rawpalette lastpalette{};
    bool havelast = false;
};

class sixelencoder : public imagelayout {
  public:
    // Lays the picture out for t and reserves every buffer; the next encode clears the screen to
    // black and draws the whole picture.
    void resize(const termpixels& t);
    void invalidate();
    // The bytes that bring the terminal to pic shown through palette (components by dac8): the
    // cells whose pixels changed, as one sixel image over the rectangle of whole cells that
    // holds them, with the palette in colour registers 0..255 (one per index, so the colours are
    // exact to the registers' percent steps). Nothing when nothing changed. Valid until the next
    // call of any member.
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& palette);

  private:
    uint8_t* image(uint8_t* p, const uint8_t* pic, const frame::rawpalette& palette, const box& b);
    struct run {
        uint16_t x;
        uint8_t colour, bits;
    };
    std::vector<run> runs, sorted; // one band's columns by colour
    std::vector<uint32_t> count;   // per colour
    std::unique_ptr<uint8_t[]> out;
    size_t outsize = 0;
    bool cleared = false;
};

class kittyencoder : public imagelayout {
  public:
    // The image ids the encoder uses in the terminal (the second for whole replacements).
    static constexpr int imageid = 7001, otherid = 7002;

    // Whether the terminal edits an image's frame in place (kitty itself; others that speak the
    // protocol may not): otherwise every change sends the whole picture as a new image over the
    // old one, which is then deleted. Default true; takes effect at the next resize.
    void setinplace(bool yes) { inplace = yes; }

    void resize(const termpixels& t);
    void invalidate();
    // The bytes that bring the terminal to pic: the first time (and after a resize or
    // invalidate) the whole picture as an RGB image placed at its pixel position; then only the
    // rectangle of whole cells that changed, written into the image in place. RGB compressed
    // with zlib (level 1: the repeated screen rows and columns are most of it), base64 in chunks
    // of 4096. Nothing when nothing changed. Valid until the next call of any member.
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& palette);
    // The bytes that remove the images, for giving the terminal back.
    static std::span<const uint8_t> remove();

    kittyencoder();
    ~kittyencoder();
    kittyencoder(const kittyencoder&) = delete;
    kittyencoder& operator=(const kittyencoder&) = delete;

  private:
    size_t pixels(const uint8_t* pic, const frame::rawpalette& palette, int x0, int y0, int x1,
                  int y1);
    size_t pack(size_t n);
    struct packer;
    std::unique_ptr<packer> zip; // zlib's state, made at resize
    std::vector<uint8_t> rgb;    // the rectangle being sent
    std::vector<uint8_t> packed; // and compressed
    std::unique_ptr<uint8_t[]> out;
    size_t outsize = 0;
    bool placed = false;
    bool inplace = true;
    int current = imageid; // the id on screen
};

} // namespace terminal
