// The window module's entry: the two displays it can open.
#include "window/module.h"

#include "window/screensaver.h"
#include "window/window.h"

extern "C" const window::windowentry* fxwindowentry() {
    static const window::windowentry entry{window::windowentryversion, window::openwindow,
                                           window::openscreensaver};
    return &entry;
}
