// The Windows displays: a GDI window covering a monitor, a screensaver's full screen or the
// preview window a settings dialog gives, and the console with virtual-terminal processing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/host.h"

namespace win32 {

// A borderless window over the monitor the program starts on (Alt+Enter: a 960x720 window
// and back); null when no window can be made (no desktop).
std::unique_ptr<frame::displayhost> openwindow();

// The screensaver's full screen over every monitor (window 0), ending with exit 0 on a key, a
// click or a mouse move of more than a few pixels; or the preview inside the child window
// given, following its size and ending with exit 0 when it goes. Null with why when window is
// not a window.
std::unique_ptr<frame::displayhost> openscreensaver(uint64_t window, std::string& why);

// Shows the screensaver's settings: a message box saying there are none, owned by window (0:
// none).
void showsettings(uint64_t window, const std::string& title);

// The console the program runs in, drawn with the half-block encoder through virtual-terminal
// sequences; null when standard input and output are not a console. A console without
// virtual-terminal processing refuses at the mode switch with one line.
std::unique_ptr<frame::displayhost> openconsole();

} // namespace win32
