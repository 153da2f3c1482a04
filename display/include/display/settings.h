// The FX_ variables, by which the tests and benchmarks steer the programs: read and checked once,
// before any display is touched, by the one place that picks the display, and handed on to the
// display it picks. Pure: the environment comes in as a lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/headless.h"
#include "platform/system.h"
#include "terminal/termquery.h"

namespace display {

enum class displaywanted : uint8_t { automatic, headless, terminal, window };

struct settings {
    displaywanted display = displaywanted::automatic; // FX_DISPLAY
    std::vector<platform::keyevent> keys;             // FX_KEYS: the headless display's script
    platform::fault injected = platform::fault::none; // FX_FAULT
    std::optional<terminal::picturekind> picture;     // FX_TERMINAL; none: auto
    bool stats = false;     // FX_STATS=1: the display's figures at the end
    bool graphical = false; // DISPLAY or WAYLAND_DISPLAY is set: auto tries the window first
};

// Reads the variables through env (a variable's value, empty when unset); the one-line error
// for a malformed one. withwindow: whether FX_DISPLAY=window is there to be had.
std::variant<settings, std::string>
readsettings(const std::function<std::string_view(const char*)>& env, bool withwindow);

} // namespace display
