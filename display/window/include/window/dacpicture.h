// The picture a VGA card shows, as both window displays hold it: the palette the program set,
// the frame it presented last, and the lookup from index to the window's own pixels.
#pragma once

#include <array>
#include <cstdint>

#include "frame/dac.h"
#include "frame/frame.h"
#include "window/winpicture.h"

namespace window {

class dacpicture {
  public:
    // One DAC entry, as setrgb sends it (the bytes kept raw; the DAC's conversion comes later).
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
        palette[index] = {red, green, blue};
        newpalette = true;
    }
    // A mode set: video memory cleared; the lookup is rebuilt at the next conversion, which may
    // be for another pixel layout.
    void clear();
    // Keeps a copy of a presented 320x200 frame.
    void keep(const uint8_t* frame);
    // True from a palette change until the next conversion: what is on screen shows the old
    // colours, where a DAC would already show the new ones.
    bool stale() const { return newpalette; }
    // The kept frame through the palette into a w x h picture of layout's pixels, as
    // convertframe lays it out (same contract); the lookup is rebuilt first when stale.
    void convert(const pixellayout& layout, void* pixels, int pitch, int w, int h);

  private:
    frame::rawpalette palette{};
    bool newpalette = true;
    std::array<uint32_t, 256> lut{};
    std::array<uint8_t, frame::screensize> shown{};
};

} // namespace window
