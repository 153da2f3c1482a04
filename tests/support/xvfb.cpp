#include "xvfb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace fxtest {

bool xvfb::start(int w, int h, const std::vector<std::string>& extra) {
    // -displayfd 1: the server picks a free display number and writes it to standard output.
    procoptions o;
    o.args = {
        "-displayfd", "1",  "-screen", "0", std::to_string(w) + "x" + std::to_string(h) + "x24",
        "-nolisten",  "tcp"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    stdio io;
    io.err = tonull;
    server = child("Xvfb", o, io);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (server.out.find('\n') == std::string::npos && server.running() &&
           std::chrono::steady_clock::now() < end)
        server.pump(std::chrono::milliseconds(20));
    const size_t nl = server.out.find('\n');
    if (nl == std::string::npos || nl == 0) {
        server.stop();
        return false;
    }
    std::string d(nl + 1, ':');
    server.out.copy(d.data() + 1, nl);
    display_ = std::move(d);
    return true;
}

child xvfb::run(const std::string& path, procoptions opt) const {
    opt.env.push_back("DISPLAY=" + display_);
    return child(path, opt);
}

int xvfb::shell(const std::string& command) const {
    return std::system(("DISPLAY=" + display_ + " " + command).c_str());
}

image xvfb::screenshot(const std::string& tag, unsigned long window) const {
    image im;
    const std::string which = window ? std::to_string(window) : "root";
    const std::string cmd = "DISPLAY=" + display_ + " import -window " + which + " -depth 8 ppm:-";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return im;
    int maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &im.w, &im.h, &maxval) == 3 && maxval == 255) {
        std::fgetc(f); // the one white-space byte before the samples
        im.rgb.resize(static_cast<size_t>(im.w) * im.h * 3);
        if (std::fread(im.rgb.data(), 1, im.rgb.size(), f) != im.rgb.size()) im = {};
    } else {
        im = {};
    }
    pclose(f);
    const char* dir = std::getenv("FX_SHOTS");
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    if (dir && *dir && t) {
        std::string name = t->name();
        for (char& c : name)
            if (c == '/') c = '-'; // a parameterised test's name
        const std::string path = std::string(dir) + "/" + name + tag + ".ppm";
        if (FILE* s = std::fopen(path.c_str(), "wb")) {
            std::fprintf(s, "P6\n%d %d\n255\n", im.w, im.h);
            std::fwrite(im.rgb.data(), 1, im.rgb.size(), s);
            std::fclose(s);
        }
    }
    return im;
}

} // namespace fxtest
