// The 320x200 picture in a window's client area through GDI: a 32-bit DIB section the size of
// the client area, the picture at 4:3 on black bars in it (window/winpicture.h), blitted to the
// window. Reallocates only when the client area's size changes.
#pragma once

#include <array>
#include <cstdint>
#include <windows.h>

#include "frame/dac.h"
#include "frame/frame.h"
#include "window/winpicture.h"

namespace win32 {

class surface {
  public:
    surface() = default;
    ~surface();
    surface(const surface&) = delete;
    surface& operator=(const surface&) = delete;

    // Stores a palette entry; the next draw converts through it.
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
    bool palettechanged() const { return newpalette; }
    // Converts pic and blits it into hwnd's client area (bars too when the size changed): into
    // each of the n areas given (client coordinates, within the client area), else the whole.
    void draw(HWND hwnd, const uint8_t* pic, const RECT* areas = nullptr, int n = 0);
    // Blits what was last drawn (WM_PAINT), into dc.
    void repaint(HWND hwnd, HDC dc);

  private:
    bool fit(HWND hwnd);

    frame::rawpalette palette{};
    bool newpalette = true;
    std::array<uint32_t, 256> lut{};
    HDC memdc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ olddib = nullptr;
    uint8_t* bits = nullptr;
    int w = 0, h = 0;
    bool wholedirty = true;
    window::winrect place[16]{}; // where the pictures went, at most 16 areas
};

} // namespace win32
