// Where an install puts the module and, failing that, where the build tree has it.
#include "windowmodule.h"

#include "platform/module.h"

namespace frame {

const windowentry* loadwindow(std::string& why) {
    static const windowentry* loaded = nullptr;
    if (loaded) return loaded;
    using entryfn = const windowentry* (*)();
    const auto entry = reinterpret_cast<entryfn>(
        openmodule(FX_WINDOW_MODULE_NAME, {FX_WINDOW_MODULE_INSTALLED, FX_WINDOW_MODULE_BUILT},
                   "fxwindowentry", why));
    const windowentry* e = entry ? entry() : nullptr;
    if (!e || e->version != windowentryversion) {
        why = "the window display cannot be loaded: " + (entry ? "it is from another build" : why);
        return nullptr;
    }
    return loaded = e;
}

} // namespace frame
