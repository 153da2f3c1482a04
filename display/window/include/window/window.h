// The window display: a full-screen SDL2 window on the graphical display.
#pragma once

#include <memory>

#include "platform/posixhost.h"

namespace frame {

// A window on the graphical display as a host, or null when none can be opened.
std::unique_ptr<posixhost> openwindow();

} // namespace frame
