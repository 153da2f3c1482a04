// A private X server (Xvfb) on a free display number it picks itself, gone with its owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/dac.h"
#include "proc.h"

namespace fxtest {

// A screenshot: 8-bit RGB samples, row by row.
struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    frame::rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

class xvfb {
  public:
    // Starts a server with a screen of w x h at 24 bits, extra added to its command line (say
    // "-extension", "MIT-SHM" to go without one); false if it did not come up.
    bool start(int w = 1280, int h = 1024, const std::vector<std::string>& extra = {});
    const std::string& display() const { return display_; }
    bool running() { return server.running(); }

    // Starts a program with DISPLAY naming this server.
    child run(const std::string& path, procoptions opt = {}) const;
    // Runs a shell command line with DISPLAY naming this server; its exit status.
    int shell(const std::string& command) const;
    // The whole screen (ImageMagick's import), or only the window with that ID; empty if that
    // failed. With FX_SHOTS=dir set, kept there as a PPM named after the test and tag, for a
    // person to look at.
    image screenshot(const std::string& tag = "", unsigned long window = 0) const;

    // Ends the server as a crash would, without a word to its clients.
    void kill() { server.stop(); }

  private:
    child server;
    std::string display_;
};

} // namespace fxtest
