#include "display/display.h"
#include "novaflux/effect.h"

namespace {

const char about[] =
    "NOVAFLUX: sixty stars stream outward from the middle of the screen, each leaving a soft,\n"
    "fading trail; the pattern differs with the time of day at start. A full-screen 320x200,\n"
    "256-colour demo at the VGA's 70.086 frames a second.";

} // namespace

int main(int argc, char** argv) {
    display::runprogram(novaflux::effect(), about, argc, argv);
}
