// Finds and loads the window display's module beside the program.
#pragma once

#include <string>

#include "window/module.h"

namespace display {

// The module's entry, loaded on the first call; null with why (one line) when the module is
// not there or cannot be loaded (SDL or Xlib missing, a module of another build).
const window::windowentry* loadwindow(std::string& why);

} // namespace display
