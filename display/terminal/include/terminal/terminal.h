// The terminal display: the controlling terminal (/dev/tty) in colour half blocks, or in sixel or
// kitty-protocol images where the terminal answers that it shows them.
#pragma once

#include <memory>
#include <optional>

#include "frame/host.h"
#include "terminal/termquery.h"

namespace terminal {

// Truecolor cells cost tmux-like terminals most of their parsing: the display sends every
// truecolorticks-th frame (35 Hz, still more than half of what a 60 Hz terminal shows) and
// leaves cells as they are while they stay within truecolortolerance of 255 of their colour.
// 256 colours are cheap: every frame, exact.
constexpr int truecolorticks = 2, truecolortolerance = 6;

// What the display chooser read and checked for the terminal display.
struct termsettings {
    std::optional<picturekind> picture; // forced (FX_TERMINAL), or none: ask the terminal
    bool stats = false; // FX_STATS=1: a line of figures on standard error once it is given back
};

// The controlling terminal as a display, or null when there is none.
std::unique_ptr<frame::displayhost> openterminal(const termsettings& settings = {});

} // namespace terminal
