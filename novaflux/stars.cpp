#include "stars.h"

#include "frame/checked.h"
#include "frame/frame.h"
#include "frame/random.h"

namespace novaflux {

fixed x[max + 1], y[max + 1], z[max + 1];
fixed x1, y1;
int32_t x2, y2;
uint8_t i;

namespace {
constexpr fixed centrex = 160 * 512;
constexpr fixed centrey = 100 * 512;
constexpr fixed lastdepth = 512;
constexpr fixed depthstep = 128;
constexpr uint8_t starcolour = 64;

// A logical shift of the 32-bit pattern: the difference it is given is never negative.
int32_t whole(fixed v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) >> 9);
}
} // namespace

void setstar(uint8_t n) {
    const uint16_t c = frame::addu16(frame::random(160), 80, "setstar");
    const uint16_t r = frame::addu16(frame::random(100), 50, "setstar");
    const uint16_t d = frame::addu16(frame::random(32), 32, "setstar");
    x[n] = fixed{c} << 9;
    y[n] = fixed{r} << 9;
    z[n] = fixed{d} << 9;
}

void initstars() {
    for (i = 1; i <= max; ++i)
        setstar(i);
}

void starpalette() {
    for (i = 0; i <= 64; ++i) {
        const int16_t square = frame::muls16(i, i, "starpalette");
        const auto rg = static_cast<uint8_t>(square >> 6);
        frame::setrgb(i, rg, rg, i);
    }
}

void movestar(uint8_t n) {
    x1 = fixdiv(frame::subs32(centrex, x[n], "movestar"), z[n]);
    y1 = fixdiv(frame::subs32(centrey, y[n], "movestar"), z[n]);
    x[n] = frame::subs32(x[n], x1, "movestar");
    y[n] = frame::subs32(y[n], y1, "movestar");
    x2 = whole(frame::subs32(x[n], x1, "movestar"));
    y2 = whole(frame::subs32(y[n], y1, "movestar"));
    if (x2 <= 15 || x2 >= 305 || y2 <= 15 || y2 >= 185 || z[n] == lastdepth) setstar(n);
    // The block goes where the star was tested, even when it has just been re-placed.
    frame::putfatpixel(static_cast<int16_t>(x2), static_cast<int16_t>(y2), starcolour);
    // Unchecked: it wraps rather than stopping the program.
    z[n] = static_cast<fixed>(static_cast<uint32_t>(z[n]) - depthstep);
}

void movestars() {
    for (i = 1; i <= max; ++i)
        movestar(i);
}

} // namespace novaflux
