// The Windows build has no video writer: Debian has no FFmpeg for MinGW.
#include "capture/videomodule.h"

namespace capture {

const videoentry* loadvideo(std::string& why) {
    why = "video cannot be written: this Windows build has no FFmpeg";
    return nullptr;
}

} // namespace capture
