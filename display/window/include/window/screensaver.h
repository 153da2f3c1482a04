// The screensaver display: draws into an X window that another program owns (a screensaver
// daemon's full-screen window, its settings dialog's preview, or the root window).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/host.h"

namespace window {

// A display drawing into the window with this ID on the X display DISPLAY names; with 0, into the
// virtual root a desktop names in __SWM_VROOT on a child of the root window, else the root
// window itself. The window is never created, mapped, moved, resized or destroyed, and no
// keyboard input is read. When the window is destroyed the program ends with exit 0. An X
// display that cannot be opened, or an ID naming no window, gives null and why.
std::unique_ptr<frame::displayhost> openscreensaver(uint32_t window, std::string& why);

} // namespace window
