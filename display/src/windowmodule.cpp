// Where an install puts the module and, failing that, where the build tree has it.
#include "windowmodule.h"

#include "platform/module.h"

namespace display {

const window::windowentry* loadwindow(std::string& why) {
    static const window::windowentry* loaded = nullptr;
    if (loaded) return loaded;
    using entryfn = const window::windowentry* (*)();
    const auto entry = reinterpret_cast<entryfn>(platform::openmodule(
        FX_WINDOW_MODULE_NAME, {FX_WINDOW_MODULE_INSTALLED, FX_WINDOW_MODULE_BUILT},
        "fxwindowentry", why));
    const window::windowentry* e = entry ? entry() : nullptr;
    if (!e || e->version != window::windowentryversion) {
        why = "the window display cannot be loaded: " + (entry ? "it is from another build" : why);
        return nullptr;
    }
    return loaded = e;
}

} // namespace display
