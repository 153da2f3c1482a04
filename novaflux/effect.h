// NOVAFLUX's effect description: its title and hooks, shared by the program and the capture tool.
#pragma once

#include "frame/shell.h"

namespace novaflux {

frame::effectdef effect();

} // namespace novaflux
