// The one handler both window displays give Xlib for a lost connection to the X server: the
// program ends with error exit 1 and its one-line diagnostic, or by the signal when one already
// asked it to end (SIGTERM pending). Xlib's own handler would call
// exit(1), whose clean-up calls back into the dead connection and spins there for good.
#pragma once

namespace window {

// Installs the handler for the process's connections (Xlib has one for all of them).
void watchserver();

// True once a connection was lost: from then on no X call may be made, also none through SDL.
bool serverlost();

// Ends the program as the handler does, for a connection found lost some other way (a Wayland
// compositor's); what says which ("the connection to the ... was lost").
[[noreturn]] void endlost(const char* what);

} // namespace window
