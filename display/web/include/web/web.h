// The web display: a canvas on the page that loaded the program (WebAssembly, emscripten), with
// the page's own small JavaScript (display/web/site/page.js) on the other side.
#pragma once

#include <memory>

#include "platform/posixhost.h"

namespace frame {

// The page's canvas as a host. The page gives its settings (a fixed time of day, a step to hold
// at, a fault) before the program starts.
std::unique_ptr<posixhost> openweb();

} // namespace frame
