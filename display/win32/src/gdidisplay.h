// What the window and the screensaver share on Windows: a window of their own drawn through a
// surface from the last frame kept, paced by the retrace grid, its messages routed to the
// display that made it; and, with the console, a display that opens on the graphics mode and
// closes on the text mode.
#pragma once

#include <array>
#include <cstdint>
#include <windows.h>

#include "frame/frame.h"
#include "frame/host.h"
#include "platform/retrace.h"
#include "surface.h"

namespace win32 {

// setmode: the graphics mode opens the display, the text mode closes it.
class modaldisplay : public frame::displayhost {
  public:
    void setmode(uint16_t mode) override;

  protected:
    virtual void open() = 0;
    virtual void close() = 0;
};

class gdidisplay : public modaldisplay {
  public:
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override;
    // The DAC changes what is already on screen: shown before the sleep, so the frame that
    // follows still starts on the tick. Messages are taken as they come meanwhile.
    void waitretrace() override;
    void showscreen(const uint8_t* frame) override;

    // A message for the display's window; h is the window, also before CreateWindowExW
    // returns.
    virtual LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) = 0;

  protected:
    // Draws shown into the window (pumping its messages first).
    virtual void present() = 0;
    // The class name, registered once, whose windows route their messages to the display
    // passed as CreateWindowExW's last argument.
    static const wchar_t* windowclass(const wchar_t* name);
    // A mode set shows video memory at once, and the BIOS has cleared it.
    void showcleared();
    // WM_ERASEBKGND and WM_PAINT, from what was last drawn: true with result when msg is one.
    bool painted(UINT msg, LRESULT& result);
    // Destroys the window, its messages no longer routed here.
    void destroy();

    HWND hwnd = nullptr;
    surface surf;
    std::array<uint8_t, frame::screensize> shown{};
    platform::retracegrid grid;
};

} // namespace win32
