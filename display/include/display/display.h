// The one place that decides which display a program runs on, and the program's entry point.
#pragma once

#include <memory>

#include "frame/shell.h"
#include "platform/posixhost.h"

namespace frame {

// Picks the host for this machine: FX_DISPLAY (headless, terminal, window) forces one;
// otherwise a graphical display if one opens, else the controlling terminal, else none (which
// refuses at the mode switch). A forced display that cannot be had is an error exit.
std::unique_ptr<posixhost> openhost();

// Runs the whole program on the host openhost picks and ends the process.
[[noreturn]] void runeffect(const effectdef& effect);

} // namespace frame
