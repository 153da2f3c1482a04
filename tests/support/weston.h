// A private Wayland compositor for the tests: weston with its X11 backend in an Xvfb of its own
// (the headless backend has no seat, and SDL 2.26 crashes in SDL_Init without one), with
// screenshots allowed (--debug), keys typed into its X11 window, gone with its owner.
#pragma once

#include <string>

#include "proc.h"
#include "xvfb.h"

namespace fxtest {

class weston {
  public:
    weston() = default;
    ~weston();
    weston(const weston&) = delete;
    weston& operator=(const weston&) = delete;

    // Starts Xvfb and, in it, weston with one output of w x h and a desktop shell that animates
    // nothing and has no panel, on a background of backdrop (0xRRGGBB); false if either did not
    // come up (log() says why). The pointer is left in the output's far corner.
    bool start(int w, int h, unsigned backdrop);
    // Starts a program as a client: WAYLAND_DISPLAY and XDG_RUNTIME_DIR set, DISPLAY not.
    child run(const std::string& path, procoptions opt = {}) const;
    // The whole output through weston-screenshooter; empty if that failed. With FX_SHOTS=dir
    // set, kept there as a PPM named after the test and tag, as xvfb's are.
    image screenshot(const std::string& tag = "") const;
    // Runs xdotool with args on weston's X server: keys typed ("key Escape", "key alt+Return")
    // go to its X11 window, which passes them to the client with the keyboard's focus, and the
    // pointer moves over its output. False if xdotool failed.
    bool xdotool(const std::string& args) const;
    // Ends the compositor as a crash would; its clients see their connection go.
    void kill() { server.stop(); }
    std::string log() const;

  private:
    static constexpr int outside = 16; // X screen rows below the output
    xvfb x;
    child server;
    std::string dir, socket, why;
};

} // namespace fxtest
