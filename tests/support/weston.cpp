#include "weston.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "files.h"

namespace fxtest {

namespace {

// The newest file in dir whose name ends in ".png"; empty if none.
std::string newestpng(const std::string& dir) {
    std::string best;
    long long when = -1;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0 ||
                stat((dir + "/" + name).c_str(), &st) != 0)
                continue;
            const long long t = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            if (t > when) {
                when = t;
                best = dir + "/" + name;
            }
        }
        closedir(d);
    }
    return best;
}

image readpng(const std::string& path) {
    image im;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&p, path.c_str())) return im;
    p.format = PNG_FORMAT_RGB;
    im.rgb.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, im.rgb.data(), 0, nullptr)) {
        png_image_free(&p);
        return {};
    }
    im.w = static_cast<int>(p.width);
    im.h = static_cast<int>(p.height);
    return im;
}

} // namespace

weston::~weston() {
    server.stop();
    if (dir.empty()) return;
    std::system(("rm -rf '" + dir + "'").c_str());
}

bool weston::start(int w, int h, unsigned backdrop) {
    // A strip below the output, for the pointer to leave its window by.
    if (!x.start(w, h + outside)) return false;
    // The runtime directory must be the user's alone, or clients refuse it.
    std::string t = ::testing::TempDir() + "westonXXXXXX";
    if (!mkdtemp(t.data())) return false;
    dir = t;
    socket = "wayland-fx";
    char colour[16];
    std::snprintf(colour, sizeof colour, "0xff%06x", backdrop & 0xffffff);
    std::ofstream(dir + "/weston.ini")
        << "[core]\nidle-time=0\n"
        << "[shell]\nbackground-color=" << colour
        << "\npanel-position=none\nanimation=none\nclose-animation=none\n"
        << "startup-animation=none\nfocus-animation=none\n"
        << "[input-method]\npath=\n";
    procoptions o;
    o.args = {"--backend=x11-backend.so",
              "--width=" + std::to_string(w),
              "--height=" + std::to_string(h),
              "--debug",
              "--socket=" + socket,
              "--config=" + dir + "/weston.ini",
              "--log=" + dir + "/weston.log"};
    o.env = {"XDG_RUNTIME_DIR=" + dir, "DISPLAY=" + x.display()};
    stdio io;
    io.out = io.err = tonull;
    server = child("weston", o, io);
    // Up once its socket is there. Its shell on the software rasteriser can take long to first
    // draw under the sanitizers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    struct stat st {};
    while (std::chrono::steady_clock::now() < end && server.running()) {
        if (stat((dir + "/" + socket).c_str(), &st) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const frame::rgb bg{static_cast<uint8_t>(backdrop >> 16),
                        static_cast<uint8_t>((backdrop >> 8) & 0xff),
                        static_cast<uint8_t>(backdrop & 0xff)};
    // What the last look showed, for the message: how much was not the backdrop, and where.
    long other = -1;
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    while (std::chrono::steady_clock::now() < end && server.running()) {
        // The pointer parked in the far corner, so that it stays off a window's picture. weston
        // draws it at its origin until the pointer enters its window after the window is there,
        // which a move inside it does not always tell: each look brings it in from outside.
        if (!xdotool("mousemove " + std::to_string(w - 1) + " " + std::to_string(h + 1)) ||
            !xdotool("mousemove " + std::to_string(w - 1) + " " + std::to_string(h - 1))) {
            why = "xdotool mousemove failed";
            return false;
        }
        const image im = screenshot();
        if (im.w == w && im.h == h) {
            other = 0, x0 = w, y0 = h, x1 = -1, y1 = -1;
            for (int y = 0; y < h - 32; ++y)
                for (int x = 0; x < w; ++x)
                    if (!(im.at(x, y) == bg)) {
                        ++other;
                        x0 = std::min(x0, x), y0 = std::min(y0, y);
                        x1 = std::max(x1, x), y1 = std::max(y1, y);
                    }
            if (other == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "the output never showed only its backdrop (" +
          (other < 0
               ? std::string("no screenshot of its size")
               : std::to_string(other) + " other pixels in " + std::to_string(x0) + "," +
                     std::to_string(y0) + ".." + std::to_string(x1) + "," + std::to_string(y1)) +
          (server.running() ? ")" : "; weston ended)");
    return false;
}

child weston::run(const std::string& path, procoptions opt) const {
    opt.env.insert(opt.env.end(),
                   {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + dir, "DISPLAY"});
    return child(path, opt);
}

image weston::screenshot(const std::string& tag) const {
    // It writes wayland-screenshot-<time>.png into the folder it runs in.
    const std::string shots = dir + "/shots";
    mkdir(shots.c_str(), 0700);
    const std::string cmd = "cd '" + shots + "' && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR='" +
                            dir + "' WAYLAND_DISPLAY=" + socket +
                            " weston-screenshooter >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    const std::string png = newestpng(shots);
    if (png.empty()) return {};
    image im = readpng(png);
    const char* keep = std::getenv("FX_SHOTS");
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    if (keep && *keep && t) {
        std::string name = std::string(t->name()) + tag + ".png";
        for (char& c : name)
            if (c == '/') c = '-';
        std::rename(png.c_str(), (std::string(keep) + "/" + name).c_str());
    }
    unlink(png.c_str());
    return im;
}

bool weston::xdotool(const std::string& args) const {
    return x.shell("xdotool " + args + " >/dev/null 2>&1") == 0;
}

std::string weston::log() const {
    return why + "\n" + slurp(dir + "/weston.log");
}

} // namespace fxtest
