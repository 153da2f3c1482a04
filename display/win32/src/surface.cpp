/*
 * Turns a frame of palette indices into 32-bit pixels in a memory bitmap and copies that bitmap to
 * the window. Drawing first fits the bitmap to the client area, rebuilds the lookup table if the
 * palette changed, converts the picture into each area, then blits. Painting reuses the bitmap
 * without converting, so it needs no frame.
 */
#include "surface.h"

#include <algorithm>
#include <iterator>

#include "window/winpicture.h"

namespace win32 {

namespace {

// A 32-bit DIB holds blue, green, red and an unused byte, in that order.
constexpr window::pixellayout bgrx{4, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0};

} // namespace

surface::~surface() {
    // A bitmap can't be deleted while selected into a DC, so the original one goes back first.
    if (memdc) {
        SelectObject(memdc, olddib);
        DeleteDC(memdc);
    }
    if (dib) DeleteObject(dib);
}

void surface::setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    palette[index] = {red, green, blue};
    newpalette = true;
}

bool surface::fit(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    const int cw = r.right - r.left, ch = r.bottom - r.top;
    // A minimised window has an empty client area; false makes the callers skip drawing.
    if (cw <= 0 || ch <= 0) return false;
    if (dib && cw == w && ch == h) return true;
    if (!memdc) memdc = CreateCompatibleDC(nullptr);
    if (dib) {
        SelectObject(memdc, olddib);
        DeleteObject(dib);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = cw;
    info.bmiHeader.biHeight = -ch; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    dib = CreateDIBSection(memdc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    if (!dib) {
        // A zero size and a null dib make the next call try again.
        w = h = 0;
        return false;
    }
    olddib = SelectObject(memdc, dib);
    bits = static_cast<uint8_t*>(p); // zeroed: the bars are black
    w = cw;
    h = ch;
    wholedirty = true;
    return true;
}

void surface::draw(HWND hwnd, const uint8_t* pic, const RECT* areas, int n) {
    if (!fit(hwnd)) return;
    if (newpalette) {
        window::buildlut(palette, bgrx, lut);
        newpalette = false;
    }
    const RECT whole{0, 0, w, h};
    if (n <= 0) {
        areas = &whole;
        n = 1;
    }
    n = std::min(n, static_cast<int>(std::size(place)));
    const int pitch = w * 4;
    for (int k = 0; k < n; ++k) {
        const RECT a = areas[k];
        if (a.left < 0 || a.top < 0 || a.right > w || a.bottom > h || a.right <= a.left ||
            a.bottom <= a.top) {
            // An empty place keeps the index in step with areas and makes the later blit copy
            // nothing.
            place[k] = {};
            continue;
        }
        const window::winrect fitted = window::fitwindow(a.right - a.left, a.bottom - a.top);
        place[k] = {a.left + fitted.x, a.top + fitted.y, fitted.w, fitted.h};
        // The target starts at the place's top left pixel: in a client area 1920 wide, x 240 and y
        // 10 give 10 * 7680 + 240 * 4 = 77760 bytes.
        window::convertframe(pic, lut, 4, bits + place[k].y * pitch + place[k].x * 4, pitch,
                             fitted.w, fitted.h);
    }
    GdiFlush();
    if (HDC dc = GetDC(hwnd)) {
        // A new bitmap's bars must reach the window once; after that only the pictures change.
        if (wholedirty)
            BitBlt(dc, 0, 0, w, h, memdc, 0, 0, SRCCOPY);
        else
            for (int k = 0; k < n; ++k)
                BitBlt(dc, place[k].x, place[k].y, place[k].w, place[k].h, memdc, place[k].x,
                       place[k].y, SRCCOPY);
        wholedirty = false;
        ReleaseDC(hwnd, dc);
    }
}

// After a resize, fit supplies a new bitmap here, black until the next draw.
void surface::repaint(HWND hwnd, HDC dc) {
    if (!fit(hwnd)) return;
    BitBlt(dc, 0, 0, w, h, memdc, 0, 0, SRCCOPY);
}

} // namespace win32
