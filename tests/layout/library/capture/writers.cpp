// Planted: capture draws through SDL, the window backend's library.
#include <SDL.h>

namespace capture {
} // namespace capture
