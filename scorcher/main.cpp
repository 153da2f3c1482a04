#include "display/display.h"
#include "scorcher/effect.h"

int main() {
    frame::runeffect(scorcher::effect());
}
