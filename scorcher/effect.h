// SCORCHER's effect description: its title and hooks, shared by the program and the capture tool.
#pragma once

#include "frame/shell.h"

namespace scorcher {

frame::effectdef effect();

} // namespace scorcher
