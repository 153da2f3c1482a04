#include "effect.h"

namespace scorcher {

frame::effectdef effect() { return {.title = "SCORCHER"}; }

} // namespace scorcher
