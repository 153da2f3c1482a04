#include "files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fxtest {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool onpath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

std::string installcopy(const std::string& root, const std::string& program, module m) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(root) / FX_INSTALL_GAMESDIR;
    fs::create_directories(dir);
    const fs::path copy = dir / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
#ifdef FX_WINDOW_MODULE_BIN
    if (m != module::none) {
        const fs::path to = dir / FX_WINDOW_MODULE_INSTALLED / FX_WINDOW_MODULE_NAME;
        fs::create_directories(to.parent_path());
        if (m == module::built)
            fs::copy_file(FX_WINDOW_MODULE_BIN, to, fs::copy_options::overwrite_existing);
        else
            std::ofstream(to) << "not a library\n";
    }
#else
    (void)m;
#endif
    return copy.string();
}

} // namespace fxtest
