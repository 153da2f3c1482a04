// The module is looked up relative to the program's own file, where an install puts it and,
// failing that, where the build tree has it; never on the library search path, so a run
// cannot pick up another build's module.
#include "windowmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace frame {

const windowentry* loadwindow(std::string& why) {
    static const windowentry* loaded = nullptr;
    if (loaded) return loaded;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) {
        why = "the window display's module cannot be found: the program's own path is unknown";
        return nullptr;
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    for (const char* place : {FX_WINDOW_MODULE_INSTALLED, FX_WINDOW_MODULE_BUILT}) {
        const std::string path = dir + place + "/" FX_WINDOW_MODULE_NAME;
        if (access(path.c_str(), F_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* e = dlerror();
            why = std::string("the window display cannot be loaded: ") + (e ? e : path.c_str());
            return nullptr;
        }
        using entryfn = const windowentry* (*)();
        const auto entry = reinterpret_cast<entryfn>(dlsym(module, "fxwindowentry"));
        const windowentry* e = entry ? entry() : nullptr;
        if (!e || e->version != windowentryversion) {
            dlclose(module);
            why = "the window display cannot be loaded: " + path + " is from another build";
            return nullptr;
        }
        return loaded = e;
    }
    why = "the window display cannot be loaded: " FX_WINDOW_MODULE_NAME
          " is not installed beside the program";
    return nullptr;
}

} // namespace frame
