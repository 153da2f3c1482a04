// What the system halves share, whatever the operating system.
#include "platform/system.h"

namespace platform {

std::optional<fault> parsefault(std::string_view text) {
    if (text.empty()) return fault::none;
    if (text == "alloc") return fault::alloc;
    if (text == "break-at-shutdown") return fault::breakatshutdown;
    if (text == "term-at-write") return fault::termatwrite;
    return std::nullopt;
}

} // namespace platform
