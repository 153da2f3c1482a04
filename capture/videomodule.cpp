// Where an install puts the module and, failing that, where the build tree has it.
#include "capture/videomodule.h"

#include "platform/module.h"

namespace capture {

const videoentry* loadvideo(std::string& why) {
    static const videoentry* loaded = nullptr;
    if (loaded) return loaded;
    using entryfn = const videoentry* (*)();
    const auto entry = reinterpret_cast<entryfn>(platform::openmodule(
        FX_VIDEO_MODULE_NAME, {FX_VIDEO_MODULE_INSTALLED, "."}, "fxvideoentry", why));
    const videoentry* e = entry ? entry() : nullptr;
    if (entry && (!e || e->version != videoentryversion)) why = "it is from another build";
    if (!e || e->version != videoentryversion) {
        why = "video cannot be written: " + why;
        return nullptr;
    }
    return loaded = e;
}

} // namespace capture
