// Modules are looked up relative to the program's own file, never on the library search path,
// so a run cannot pick up another build's.
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace platform {

void* openmodule(const char* name, std::initializer_list<const char*> places, const char* symbol,
                 std::string& why) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) {
        why = std::string(name) + " cannot be found: the program's own path is unknown";
        return nullptr;
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    for (const char* place : places) {
        const std::string path = dir + place + "/" + name;
        if (access(path.c_str(), F_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* e = dlerror();
            why = e ? e : path + " does not load";
            return nullptr;
        }
        if (void* entry = dlsym(module, symbol)) return entry;
        dlclose(module);
        why = path + " has no " + symbol;
        return nullptr;
    }
    why = std::string(name) + " is not installed beside the program";
    return nullptr;
}

} // namespace platform
