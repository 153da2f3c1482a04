#include "effect.h"

namespace novaflux {

frame::effectdef effect() { return {.title = "NOVAFLUX"}; }

} // namespace novaflux
