// Planted: the display chooser reads the environment through POSIX itself.
#include <unistd.h>

namespace display {
} // namespace display
