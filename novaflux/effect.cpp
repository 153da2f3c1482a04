#include "effect.h"

#include "frame/random.h"
#include "glow.h"
#include "stars.h"

namespace novaflux {

namespace {
void nextframe() {
    movestars();
    interpol();
}
} // namespace

// Seeded from the time of day, so each run shows its own star pattern.
frame::effectdef effect() {
    return {.title = "NOVAFLUX",
            .seedrandom = frame::randomize,
            .placeobjects = initstars,
            .setpalette = starpalette,
            .nextframe = nextframe};
}

} // namespace novaflux
