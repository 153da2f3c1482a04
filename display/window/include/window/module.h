// The window display as a module the program loads at run time, only when a window is wanted:
// SDL, Xlib and the libraries behind them (sound servers, codecs) are then mapped into that
// run alone. The module resolves the core and platform it uses against the program itself,
// which exports them, so there is one copy of their state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/host.h"

namespace window {

// What the display chooser read and checked for the window display.
struct windowsettings {
    bool stats = false; // FX_STATS=1: its figures on standard error when the window closes
};

// What the module hands the program; version guards against a module left from another build.
struct windowentry {
    int version;
    std::unique_ptr<frame::displayhost> (*openwindow)(const windowsettings& settings);
    std::unique_ptr<frame::displayhost> (*openscreensaver)(uint32_t window, std::string& why);
};

inline constexpr int windowentryversion = 3;

} // namespace window

// The module's one exported entry, looked up by this name.
extern "C" const window::windowentry* fxwindowentry();
