// The window display: a full-screen SDL2 window on the graphical display.
#pragma once

#include <memory>

#include "frame/host.h"
#include "window/module.h"

namespace window {

// A window on the graphical display as a display, or null when none can be opened.
std::unique_ptr<frame::displayhost> openwindow(const windowsettings& settings);

} // namespace window
