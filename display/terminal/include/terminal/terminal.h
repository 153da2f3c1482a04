// The terminal display: the controlling terminal (/dev/tty) in colour half blocks.
#pragma once

#include <memory>

#include "platform/posixhost.h"

namespace frame {

// The controlling terminal as a host, or null when there is none.
std::unique_ptr<posixhost> openterminal();

} // namespace frame
