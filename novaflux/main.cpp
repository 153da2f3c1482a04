#include "novaflux/effect.h"

int main() {
    frame::runeffect(novaflux::effect());
}
