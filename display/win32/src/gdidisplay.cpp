/*
 * Gives the GDI displays their common window handling: messages reach the object that created the
 * window, and the last frame is kept for drawing again. A new frame is copied into shown and
 * presented by the derived class; a palette change alone presents the same frame again in the
 * retrace wait. Without a window, frames are dropped but palette entries are still stored.
 */
#include "gdidisplay.h"

#include <cstring>

#include "platform/winsystem.h"
#include "winclass.h"

namespace win32 {

namespace {

LRESULT CALLBACK routeproc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    // Null until WM_NCCREATE and after destroy; such messages get the default handling.
    if (auto* self = reinterpret_cast<gdidisplay*>(GetWindowLongPtrW(h, GWLP_USERDATA)))
        return self->handle(h, msg, wp, lp);
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace

void modaldisplay::setmode(uint16_t mode) {
    if (mode == frame::graphicsmode)
        open();
    else
        close();
}

void gdidisplay::setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    surf.setrgb(index, red, green, blue);
}

void gdidisplay::waitretrace() {
    if (hwnd && surf.palettechanged()) present();
    platform::sleepuntil(grid.next(platform::monotonicnow()), pumpmessages);
}

void gdidisplay::showscreen(const uint8_t* frame) {
    if (!hwnd) return;
    std::memcpy(shown.data(), frame, shown.size());
    present();
}

const wchar_t* gdidisplay::windowclass(const wchar_t* name) {
    return registerclass(name, routeproc);
}

void gdidisplay::showcleared() {
    shown.fill(0);
    present();
}

bool gdidisplay::painted(UINT msg, LRESULT& result) {
    if (msg == WM_ERASEBKGND) {
        result = 1;
        return true;
    }
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    surf.repaint(hwnd, dc);
    EndPaint(hwnd, &ps);
    result = 0;
    return true;
}

// The pointer is cleared first: handle assigns hwnd, and WM_DESTROY must not reach it while the
// display closes.
void gdidisplay::destroy() {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    hwnd = nullptr;
}

} // namespace win32
