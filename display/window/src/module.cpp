// The window module's entry: the two hosts it can open.
#include "window/module.h"

#include "window/foreign.h"
#include "window/window.h"

extern "C" const frame::windowentry* fxwindowentry() {
    static const frame::windowentry entry{frame::windowentryversion, frame::openwindow,
                                          frame::openforeign};
    return &entry;
}
