#include "display/display.h"
#include "novaflux/effect.h"

int main() {
    frame::runeffect(novaflux::effect());
}
