// The platform layer: the services of the PC, its VGA and DOS that the frame layer and the shell
// need. One host is current at a time; a backend implements the display half, posixhost the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace frame {

struct clocktime {
    uint8_t hour, minute, second, hundredths;
};

class host {
  public:
    virtual ~host() = default;

    // Display: the mode set, palette write, retrace wait and video-memory copy.
    virtual void setmode(uint16_t mode) = 0;
    virtual void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) = 0;
    virtual void waitretrace() = 0;
    virtual void showscreen(const uint8_t* frame) = 0;
    // The last scan code the keyboard sent (set 1: 01h Esc down, 81h Esc up), 0 before any.
    virtual uint8_t keyport() = 0;

    // System: time of day, the frame buffer's memory, standard output and error, exit.
    virtual clocktime gettime() = 0;
    virtual uint8_t* allocscreen() = 0;
    virtual void freescreen(uint8_t* block) = 0;
    // Writes to standard output: bytes written, or -errno.
    virtual long writeout(const uint8_t* data, size_t n) = 0;
    // True when standard output is a character device (lines are then written out at once).
    virtual bool outischardev() = 0;
    // True when standard output is a terminal whose locale uses UTF-8.
    virtual bool oututf8() = 0;
    virtual void writeerr(const std::string& line) = 0;
    [[noreturn]] virtual void exit(int code) = 0;
};

// The current host: set by runeffect (or a tool) before any frame-layer call.
host& current();
void use(host* h);

// Picks the host for this machine in one place: FX_DISPLAY (headless, terminal, window) forces
// one; otherwise a graphical display if one opens, else the controlling terminal, else none.
std::unique_ptr<host> openhost();

} // namespace frame
