// The frame layer's primitives over vscreen; the display operations go to the display half.
#include "frame/frame.h"

#include <cstring>

#include "frame/host.h"

namespace frame {

uint8_t* vscreen = nullptr;

namespace {
uint16_t mode = textmode;
systemhost* activesystem = nullptr;
displayhost* activedisplay = nullptr;
} // namespace

systemhost& sys() {
    return *activesystem;
}

displayhost& screen() {
    return *activedisplay;
}

void use(systemhost* s, displayhost* d) {
    activesystem = s;
    activedisplay = d;
}

uint16_t currentmode() {
    return mode;
}

void setmode(uint16_t m) {
    screen().setmode(m);
    mode = m;
}

void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    screen().setrgb(index, red, green, blue);
}

void waitretrace() {
    screen().waitretrace();
}

void clearscreen() {
    std::memset(vscreen, 0, screensize);
}

void showscreen() {
    screen().showscreen(vscreen);
}

void putfatpixel(int16_t x, int16_t y, uint8_t colour) {
    const int32_t d = int32_t{y} * 256 + int32_t{y} * 64 + x;
    uint8_t* const s = vscreen;
    if (d >= 321 && d <= screensize - 1 - 321) {
        s[d - 321] = s[d - 320] = s[d - 319] = colour;
        s[d - 1] = s[d] = s[d + 1] = colour;
        s[d + 319] = s[d + 320] = s[d + 321] = colour;
        return;
    }
    // Near or past the buffer's ends only the cells inside it are written.
    static constexpr int32_t offsets[] = {-321, -320, -319, -1, 0, 1, 319, 320, 321};
    for (int32_t o : offsets) {
        const int32_t k = d + o;
        if (k >= 0 && k < screensize) s[k] = colour;
    }
}

} // namespace frame
