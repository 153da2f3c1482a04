// The web display: a canvas on the page that loaded the program (WebAssembly, emscripten), with
// the page's own small JavaScript (display/web/site/page.js) on the other side.
#pragma once

#include <memory>

#include "frame/host.h"

namespace web {

// The page's canvas as a display. The page gives its settings (a fixed time of day, a step to hold
// at, a fault) before the program starts.
std::unique_ptr<frame::displayhost> opendisplay();
// The page as the system half: its clock, standard output and end. Nothing in a page sends
// signals, so none is ever pending.
frame::systemhost& system();

} // namespace web
