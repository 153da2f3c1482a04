#include "effect.h"

int main() { frame::runeffect(scorcher::effect()); }
