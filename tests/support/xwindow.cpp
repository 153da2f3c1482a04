#include "xwindow.h"

#include <sstream>

#include "waitfor.h"

namespace fxtest {

const std::set<uint32_t>& fireramp() {
    static const auto ramp = rampcolours([](int i) {
        return frame::rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(i * i / 64), 0};
    });
    return ramp;
}

const std::set<uint32_t>& starramp() {
    static const auto ramp = rampcolours([](int i) {
        const auto rg = static_cast<uint8_t>(i * i / 64);
        return frame::rgb{rg, rg, static_cast<uint8_t>(i)};
    });
    return ramp;
}

std::string firefills(const image& im, window::winrect pic) {
    const survey all = look(im, {0, 0, im.w, im.h});
    const survey middle = look(im, {pic.x + pic.w * 100 / 320, pic.y, pic.w * 119 / 320, pic.h});
    std::ostringstream bad;
    if (all.minx < pic.x || all.maxx >= pic.x + pic.w || all.miny < pic.y ||
        all.maxy >= pic.y + pic.h)
        bad << "fire outside the picture; ";
    if (all.minx > pic.x + pic.w / 40 || all.maxx < pic.x + pic.w - 1 - pic.w / 40)
        bad << "the walls do not reach the picture's sides (" << all.minx << ".." << all.maxx
            << "); ";
    if (all.miny > pic.y + pic.h * 10 / 200 || all.maxy < pic.y + pic.h * 190 / 200)
        bad << "the fire is short of the picture's top or bottom (" << all.miny << ".." << all.maxy
            << "); ";
    if (middle.lit) bad << "fire in the middle band; ";
    if (all.lit < long{pic.w} * pic.h / 8) bad << "too little fire; ";
    if (const std::string o = outside(all.colours, fireramp()); !o.empty())
        bad << "colours outside the fire's ramp: " << o;
    return bad.str();
}

std::string starsfill(const image& im, window::winrect pic) {
    const survey all = look(im, {0, 0, im.w, im.h});
    std::ostringstream bad;
    if (all.lit == 0) return "nothing drawn";
    if (all.minx < pic.x || all.maxx >= pic.x + pic.w || all.miny < pic.y ||
        all.maxy >= pic.y + pic.h)
        bad << "stars outside the picture; ";
    // The stars fly out to the picture's edges: the lit area comes near all four.
    if (all.minx > pic.x + pic.w / 8 || all.maxx < pic.x + pic.w - pic.w / 8 ||
        all.miny > pic.y + pic.h / 8 || all.maxy < pic.y + pic.h - pic.h / 8)
        bad << "the stars are short of the picture's edges; ";
    long bright = 0;
    for (size_t k = 0; k < im.rgb.size(); k += 3)
        bright += im.rgb[k + 2] >= 200;
    if (bright == 0) bad << "no bright stars; ";
    if (const std::string o = outside(all.colours, starramp()); !o.empty())
        bad << "colours outside the stars' ramp: " << o;
    return bad.str();
}

std::string until(const xvfb& server, unsigned long window, const picturecheck& check,
                  const std::string& tag, std::chrono::milliseconds timeout) {
    std::string last = "no screenshot";
    waitfor(
        [&] {
            const image im = server.screenshot(tag, window);
            if (im.w == 0) return false;
            last = check(im);
            return last.empty();
        },
        timeout, std::chrono::milliseconds(100));
    return last;
}

window::winrect geometry(Display* x, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x, w, &a);
    return {a.x, a.y, a.width, a.height};
}

void sendclose(Display* x, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, w, False, NoEventMask, &e);
    XFlush(x);
}

} // namespace fxtest
