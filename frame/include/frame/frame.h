// The frame layer: the 320x200 byte frame buffer and the six video primitives both effects share.
// Pure logic except setmode, setrgb, waitretrace and showscreen, which go to the display half.
#pragma once

#include <cstdint>

namespace frame {

inline constexpr int cols = 320;
inline constexpr int rows = 200;
inline constexpr int screensize = cols * rows;
inline constexpr uint16_t graphicsmode = 0x13;
inline constexpr uint16_t textmode = 0x03;

// The frame buffer: row-major, byte y * 320 + x is a palette index. Owned by the shell; null
// until start-up allocates it.
extern uint8_t* vscreen;

// Switches the display: graphicsmode takes it over, textmode gives it back. Unchecked.
void setmode(uint16_t mode);
// Sends one palette entry as given; the display keeps only the low 6 bits of each component.
void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Returns at the start of the next vertical retrace (a 70.086 Hz grid), never in the current one.
void waitretrace();
// Zeroes all 64000 bytes of vscreen.
void clearscreen();
// Copies all 64000 bytes of vscreen to the display.
void showscreen();
// Writes colour into the nine cells around index y * 320 + x, addressed by index alone, so a
// centre in column 0 or 319 wraps its side column onto the opposite edge. Cells that would fall
// outside the buffer are dropped.
void putfatpixel(int16_t x, int16_t y, uint8_t colour);

// The mode last set through setmode (textmode at start).
uint16_t currentmode();

} // namespace frame
