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
    // pixels relative to the picture's first cell, and as the source pixels sx0..sx1 by
    // sy0..sy1 (one past) that differ; false when nothing did. All of the picture (whole) after
    // forget() or a palette change. One rectangle, since for both protocols a second image or
    // stream costs more than the unchanged gap inside the first (SCORCHER's black band).
    struct box {
        int x = 0, y = 0, w = 0, h = 0;
        int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
        bool whole = true;
    };
    bool changed(const uint8_t* pic, const frame::rawpalette& palette, box& out);
    void forget() { havelast = false; }
    // Moves the picture (its size kept) so that its right and bottom edges fall on cell
    // boundaries, by less than a cell, staying on the screen: where a protocol scales an image
    // over whole cells with an offset only at the first.
    void endoncells();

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
    // The frame periods from one image to the next at the least (35 a second): the terminal's
    // decoding is most of a sixel picture's cost, and half of the 70 Hz frames show nearly all
    // of the motion.
    static constexpr int ticks = 2;
    // The bytes a second the images take at the most, on average at the 70.086 Hz frame rate:
    // the terminal's cost follows them, and an exact picture at screen size is some 90 to
    // 125 kB at 160x50 cells.
    static constexpr double bytespersecond = 1.4e6;
    // The frame periods to wait after the last encode before the next: ticks, or more after a
    // large image, so that the images keep within bytespersecond; what a wait rounds off is
    // carried to the next. A picture left waiting is sent by the next encode, so the last one
    // always shows.
    int wait() const { return waiting; }

    // Lays the picture out for t and reserves every buffer; the next encode clears the screen to
    // black and draws the whole picture.
    void resize(const termpixels& t);
    void invalidate();
    // The bytes that bring the terminal to pic shown through palette (components by dac8): the
    // cells whose pixels changed, as one sixel image over the rectangle of whole cells that
    // holds them, with the palette in colour registers 0..255 (one per index, so the colours are
    // exact to the registers' percent steps). The image is opaque (P2=0): register 0 holds its
    // background, the commonest colour (black where the rectangle takes in pixels beside the
    // picture), which the terminal fills the image with before the other colours' passes; a
    // palette without black where one is needed gives a transparent image instead, those pixels
    // clear. Nothing when nothing changed. Valid until the next call of any member.
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& palette);

  private:
    uint8_t* image(uint8_t* p, const uint8_t* pic, const frame::rawpalette& palette, const box& b);
    int background(const uint8_t* pic, const frame::rawpalette& palette, const box& b) const;
    struct slot {
        uint8_t colour, bits; // bits 0: the pass draws nothing in this column
    };
    std::vector<slot> slots; // one band: six passes of a colour and its bits per column
    std::unique_ptr<uint8_t[]> out;
    size_t outsize = 0;
    bool cleared = false;
    int waiting = ticks;
    double owed = 0; // bytes sent that the waits so far have not covered
};

class kittyencoder : public imagelayout {
  public:
    // The image ids the encoder uses in the terminal (the second for whole replacements).
    static constexpr int imageid = 7001, otherid = 7002;
    // The frame periods from one image to the next at the least (35 a second): each image is a
    // redraw of the terminal's window, which costs kitty more than the image's decoding.
    static constexpr int ticks = 2;
    // How the pixels travel: a paletted PNG (f=100, the terminal decodes it) or RGB compressed
    // with zlib (f=24, o=z).
    enum class format : uint8_t { png, rgb };

    // Whether the terminal edits an image's frame in place (kitty itself; others that speak the
    // protocol may not): otherwise every change sends the whole picture as a new image over the
    // old one, which is then deleted. Default true; takes effect at the next resize.
    void setinplace(bool yes) { inplace = yes; }
    // Default png (fewer bytes, less work on both sides); takes effect at the next resize.
    void setformat(format f) { wanted = f; }

    void resize(const termpixels& t);
    void invalidate();
    // The bytes that bring the terminal to pic: the first time (and after a resize or
    // invalidate) the whole picture as one image, then only the rectangle of source pixels
    // that changed, written into the image in place. From 320 screen pixels across the image
    // is the 320x200 frame itself, placed over whole cells (c=, r=, the offset in the first
    // cell) for the terminal to scale; a smaller picture is sent at its screen size. Compressed
    // with zlib at level 1, base64 in chunks of 4096. Nothing when nothing changed. Valid until
    // the next call of any member.
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& palette);
    // The bytes that remove the images, for giving the terminal back.
    static std::span<const uint8_t> remove();

    kittyencoder();
    ~kittyencoder();
    kittyencoder(const kittyencoder&) = delete;
    kittyencoder& operator=(const kittyencoder&) = delete;

  private:
    size_t image(const uint8_t* pic, const frame::rawpalette& palette, int x0, int y0, int x1,
                 int y1);
    size_t pack(const uint8_t* from, size_t n, uint8_t* to, size_t room);
    uint8_t* putimage(uint8_t* p, uint8_t* head, uint8_t* h, const char* cont, size_t n);
    struct packer;
    std::unique_ptr<packer> zip;  // zlib's state, made at resize
    std::vector<uint8_t> raw;     // the rectangle being sent, as its format's rows
    std::vector<uint8_t> packed;  // and compressed (as a whole PNG file for png)
    std::vector<uint16_t> imgcol; // per image column: its source column
    std::vector<uint16_t> imgrow; // per image row: its source row
    int iw = 0, ih = 0;           // the image's size in pixels
    int cellsw = 0, cellsh = 0;   // the cells it is scaled over, 0 when shown 1:1
    int rectw = 0, recth = 0;     // the size of the rectangle in raw
    std::unique_ptr<uint8_t[]> out;
    size_t outsize = 0;
    bool placed = false;
    bool inplace = true;
    format wanted = format::png, sent = format::png;
    int current = imageid; // the id on screen
};

} // namespace terminal
