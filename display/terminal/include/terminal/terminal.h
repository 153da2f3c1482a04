// The terminal display: the controlling terminal (/dev/tty) in colour half blocks.
#pragma once

#include <memory>

#include "frame/host.h"

namespace terminal {

// Truecolor cells cost tmux-like terminals most of their parsing: the display sends every
// truecolorticks-th frame (35 Hz, still more than half of what a 60 Hz terminal shows) and
// leaves cells as they are while they stay within truecolortolerance of 255 of their colour.
// 256 colours are cheap: every frame, exact.
constexpr int truecolorticks = 2, truecolortolerance = 6;

// The controlling terminal as a display, or null when there is none.
std::unique_ptr<frame::displayhost> openterminal();

} // namespace terminal
