// What the system halves share, whatever the operating system.
#include "platform/system.h"

#include <cstdlib>

#include "frame/frame.h"

namespace platform {

std::optional<fault> parsefault(std::string_view text) {
    if (text.empty()) return fault::none;
    if (text == "alloc") return fault::alloc;
    if (text == "break-at-shutdown") return fault::breakatshutdown;
    if (text == "term-at-write") return fault::termatwrite;
    return std::nullopt;
}

uint8_t* basesystem::allocscreen() {
    if (nomemory) return nullptr;
    return static_cast<uint8_t*>(std::malloc(frame::screensize));
}

void basesystem::freescreen(uint8_t* block) {
    std::free(block);
    if (breakonfree) raisebreak();
}

} // namespace platform
