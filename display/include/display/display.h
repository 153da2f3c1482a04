// The one place that decides which display a program runs on, and the program's entry point.
#pragma once

#include <memory>
#include <string_view>

#include "display/options.h"
#include "frame/host.h"
#include "frame/shell.h"

namespace display {

// Picks the display half for this machine: FX_DISPLAY (headless, terminal, window) forces one;
// otherwise a graphical display if one opens, else the controlling terminal, else none (which
// refuses at the mode switch). A forced display that cannot be had is an error exit. The faults
// FX_FAULT asks for go to the system half.
std::unique_ptr<frame::displayhost> opendisplay(const options& opt = {});

// Runs the whole program on this machine's system half and the display opendisplay picks, and
// ends the process.
[[noreturn]] void runchosen(const frame::effectdef& effect, const options& opt = {});

// A program's main: reads the command line (after argv[0]) first; --help and --version print
// to standard output and exit 0, a bad argument is one line on standard error and exit 2, all
// before any display is touched. Otherwise runs the effect. about is the usage's description.
[[noreturn]] void runprogram(const frame::effectdef& effect, std::string_view about, int argc,
                             char** argv);

} // namespace display
