#include "serverlost.h"

#include <X11/Xlib.h>

#include "frame/shell.h"

namespace window {

namespace {

bool lost = false;

// Xlib calls this on a fatal I/O error on the connection; it must not return.
int onserverlost(Display*) {
    lost = true;
    frame::runerror(frame::exitnodisplay, "window", "the connection to the X server was lost");
}

} // namespace

void watchserver() {
    XSetIOErrorHandler(onserverlost);
}

bool serverlost() {
    return lost;
}

} // namespace window
