// The demos' pictures as the window and screensaver tests look for them on an X server: the
// colours and the layout each effect must show, and waiting for a screenshot that shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <X11/Xlib.h>

#include "picture.h"
#include "window/winpicture.h"
#include "xvfb.h"

namespace fxtest {

// Asks window w to close as a window manager's close button does (WM_DELETE_WINDOW).
void sendclose(Display* x, Window w);

// The colours of each effect's 65-entry palette ramp, as the DAC shows them.
const std::set<uint32_t>& fireramp();
const std::set<uint32_t>& starramp();

// Whether the two walls of fire fill pic, the picture's area in im, with black around it: ""
// when they do, else what is wrong. The walls burn at the picture's left and right edges with a
// black middle band (columns 100 to 218 of 320); sparks reach rows 10 and 190 of 200.
std::string firefills(const image& im, window::winrect pic);
// The same for the star field: stars and their trails only inside pic, reaching near its four
// edges, some of them bright.
std::string starsfill(const image& im, window::winrect pic);

// A check of a screenshot: "" when it shows what it must, else what is wrong.
using picturecheck = std::function<std::string(const image&)>;

// Screenshots of the window (0: the whole screen) until check passes or the timeout ends: the
// last complaint, "" when it passed. A picture builds up over frames, and a loaded machine
// draws them late: polling waits for what a fixed sleep can only hope for.
std::string until(const xvfb& server, unsigned long window, const picturecheck& check,
                  const std::string& tag,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The window's position in its parent and its size.
window::winrect geometry(Display* x, Window w);

} // namespace fxtest
