/*
 * Passes the effect, its description and the command line to the display code, which runs the
 * program.
 */
#include "display/display.h"
#include "scorcher/effect.h"

namespace {

const char about[] =
    "SCORCHER: flames rise from sparks along the right-hand edge, drift leftwards across a wall\n"
    "and are mirrored onto the left one; the same fire burns on every run. A full-screen\n"
    "320x200, 256-colour demo at the VGA's 70.086 frames a second.";

} // namespace

int main(int argc, char** argv) {
    // If this call returns, main ends with 0.
    display::runprogram(scorcher::effect(), about, argc, argv);
}
