#include "serverlost.h"

#include <X11/Xlib.h>

#include "frame/host.h"
#include "frame/shell.h"

namespace window {

namespace {

bool lost = false;

// Xlib calls this on a fatal I/O error on the connection; it must not return.
int onserverlost(Display*) {
    endlost("the connection to the X server was lost");
}

} // namespace

void endlost(const char* what) {
    lost = true;
    // An end already asked for by a signal (SIGTERM from a screensaver daemon) is how the
    // program ends, as it would have without the loss.
    if (const int sig = frame::sys().endrequest()) frame::sys().diebysignal(sig);
    frame::runerror(frame::exitnodisplay, "window", what);
}

void watchserver() {
    XSetIOErrorHandler(onserverlost);
}

bool serverlost() {
    return lost;
}

} // namespace window
