// The half-block picture encoder: turns a 320x200 indexed frame and its palette into the bytes
// that bring a character terminal from what it shows to that picture. Pure: no I/O, no clock, and
// no allocation outside resize. One cell shows two picture rows with an upper or a lower half
// block; a cell whose halves match is a space or a full block. In 256 colours each dot is one of
// two palette colours by a fixed 4x4 pattern (termcolour.h), so a patch shows the true colour on
// average.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "frame/dac.h"
#include "frame/picture.h"

namespace terminal {

enum class colourdepth : uint8_t {
    ansi256,   // the 6x6x6 cube and the grey ramp of the 256-colour palette (indexes 16..255),
               // ordered-dithered
    truecolor, // 24-bit SGR colours
};

class termencoder {
  public:
    // The largest drawing area; a bigger terminal gets one of this size in its middle.
    static constexpr int maxcols = 1024, maxrows = 512;

    // Lays the picture out for a terminal of cols x rows cells (negative counts as 0) and
    // reserves every buffer for it; the next encode clears the screen and draws every cell.
    void resize(int cols, int rows, colourdepth depth);
    // Forgets what the terminal shows: the next encode clears the screen and draws every cell.
    void invalidate();
    // Lets a cell show a colour up to tol (0..255) off in each component, so cells that drift a
    // little stay unsent; black is always exact. In truecolor neighbours also share colour codes
    // within it; in 256 colours a cell keeps the palette entries it shows while the colour they
    // were chosen for (the dot's average, not its dither) stays within tol of the one wanted. A
    // cell is sent again before its error passes tol; a still picture is sent exactly (the encode
    // after it stops changing). Default 0.
    void settolerance(int tol_) { tolerance = std::clamp(tol_, 0, 255); }
    // In 256 colours, off: each dot sent is its mix's main entry, undithered, so a colour that
    // drifts changes far fewer cells; a still picture is sent dithered (the encode after it stops
    // changing). Ignored in truecolor. Default on.
    void setdither(bool yes) { dither = yes; }
    // For a terminal whose character set is not UTF-8: spaces on a background colour only (each
    // cell the upper of its two dots), so every byte sent is ASCII. The next encode redraws all.
    void setplain(bool yes) {
        plain = yes;
        invalidate();
    }

    // Encodes pic (64000 palette indexes, row-major) as shown through palette, components
    // converted by dac8. The bytes move the terminal from what the previous encodes sent to this
    // picture: only changed cells, one synchronized update (mode 2026), nothing at all when no
    // cell changed. They stay valid until the next call of any member. The cursor is left
    // anywhere; the colours left set are the last ones used.
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& palette);

    // The picture's place in terminal dots, one cell column wide and half a cell row tall: the
    // largest centred 4:3 fit (frame::fit43, to the nearest dot) in the drawing area, whose
    // offset is included. Empty for an empty terminal.
    frame::rect fit() const;
    int cols() const { return termcols; }
    int rows() const { return termrows; }
    colourdepth depth() const { return mode; }

  private:
    void resample(const uint8_t* pic);
    void moveto(int row, int col);
    int rewritecost(uint32_t top, uint32_t bottom, int none) const;
    uint8_t* putcell(uint8_t* p, uint32_t top, uint32_t bottom, uint32_t& showntop_,
                     uint32_t& shownbottom_);
    // Whether colour a (0xRRGGBB) may stand for the wanted b: within t in every component.
    // Black stays black: the picture's dark band and margins are exact.
    static bool within(uint32_t a, uint32_t b, int t) {
        if (a == b) return true;
        if (t == 0 || b == 0 || a == unknowncolour || b == unknowncolour) return false;
        const int dr = int(a >> 16) - int(b >> 16), dg = int(a >> 8 & 0xff) - int(b >> 8 & 0xff),
                  db = int(a & 0xff) - int(b & 0xff);
        return dr <= t && dr >= -t && dg <= t && dg >= -t && db <= t && db >= -t;
    }
    // Whether colour code a may stand for the wanted b (truecolor's tolerance; palette indexes
    // in 256 colours, where tol is 0).
    bool near(uint32_t a, uint32_t b) const { return within(a, b, tol); }
    static constexpr uint32_t unknowncolour = 0xffffffffu;

    int termcols = 0, termrows = 0;
    int areacols = 0, arearows = 0, areax = 0, areay = 0; // the drawing area, in cells
    colourdepth mode = colourdepth::truecolor;
    frame::rect place; // within the drawing area

    // The area average's weights: of one output column they sum to 320, of one output row to 200.
    frame::areaweights colweights, rowweights;
    std::vector<uint32_t> rowsums; // 200 rows x w columns x 3 channels, horizontally summed
    std::vector<uint32_t> acc;     // one output row x 3 channels
    std::vector<uint32_t> dots;    // w x h colours, 0xRRGGBB

    // What the terminal shows per cell (upper and lower half), unknown after invalidate.
    std::vector<uint32_t> showntop, shownbottom;
    // In 256 colours, the colours (0xRRGGBB) those palette entries were chosen for.
    std::vector<uint32_t> drawntop, drawnbottom;
    uint32_t fg = 0, bg = 0; // colours in effect, or unknown
    int currow = 0, curcol = 0;
    bool cursorknown = false;
    bool cleared = false; // false: the next encode starts by clearing the screen
    int tolerance = 0;    // as set
    bool plain = false;   // ASCII only
    bool dither = true;   // as set
    int tol = 0;          // in effect for this encode
    bool inexact = false; // some cell shows a colour off by at most tol

    // The previous input, so an unchanged frame and palette cost only a comparison.
    std::vector<uint8_t> lastframe;
    frame::rawpalette lastpalette{};
    bool havelast = false;
    uint16_t linear[256][3] = {}; // per palette entry, light in 0..65535 per component

    std::unique_ptr<uint8_t[]> out;
    size_t outsize = 0;
    uint8_t* put = nullptr;
};

} // namespace terminal
