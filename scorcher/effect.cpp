#include "effect.h"

#include "fire.h"

namespace scorcher {

namespace {
void nextframe() {
    feedfire();
    interpolf();
}
} // namespace

// No seed: the generator starts from 0, so every run shows the same fire.
frame::effectdef effect() {
    return {.title = "SCORCHER", .setpalette = firepalette, .nextframe = nextframe};
}

} // namespace scorcher
