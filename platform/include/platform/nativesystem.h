// The system half of the operating system the program is built for, as a type a tool can
// derive from (the capture tool's in-memory run).
#pragma once

#ifdef _WIN32
#include "platform/winsystem.h"
#else
#include "platform/posixsystem.h"
#endif

namespace platform {

#ifdef _WIN32
using nativesystem = winsystem;
#else
using nativesystem = posixsystem;
#endif

} // namespace platform
