// Both halves for in-process runs of the shell: the headless display and the POSIX system half,
// recording what the shell asks of them, taking standard output into a string (or failing it on
// request) and turning the process exit into an exception so a test can look at everything
// afterwards.
#pragma once

#include <string>
#include <vector>

#include "frame/shell.h"
#include "platform/headless.h"
#include "platform/posixsystem.h"

namespace fxtest {

struct hostexit {
    int code;
};

class testhost : public platform::headless, public platform::posixsystem {
  public:
    using headless::headless;

    void setmode(uint16_t m) override;
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override;
    void waitretrace() override;
    void showscreen(const uint8_t* frame) override;
    uint8_t keyport() override;
    uint8_t* allocscreen() override;
    void freescreen(uint8_t* block) override;
    long writeout(const uint8_t* data, size_t n) override;
    bool outischardev() override { return chardev; }
    bool oututf8() override { return utf8; }
    bool outascii() override { return ascii; }
    void writeerr(const std::string& line) override { err += line + "\n"; }
    [[noreturn]] void exit(int code) override { throw hostexit{code}; }

    // What the shell did, in order: "alloc", "mode 13", "rgb 0", "poll", "wait", "show", ...
    std::vector<std::string> log;
    std::string out, err;
    bool chardev = false, utf8 = false, ascii = false, nomemory = false;
    // Standard output takes at most `room` bytes in all: a write that does not fit is short, and
    // once it is full every write fails with failerrno, if set.
    size_t room = SIZE_MAX;
    int failerrno = 0;
    // Called at a step, by name, to simulate something arriving then (a signal, say).
    std::string at;
    void (*action)() = nullptr;
    // The buffer as each show saw it.
    std::vector<std::vector<uint8_t>> frames;

  private:
    void note(std::string what);
};

// The real system half of the headless display, except that the banner is swallowed and the
// exit comes back to the test as hostexit: for long runs that look at nothing but the frames.
class quiethost : public platform::headless, public platform::posixsystem {
  public:
    using headless::headless;
    long writeout(const uint8_t*, size_t n) override { return static_cast<long>(n); }
    [[noreturn]] void exit(int code) override { throw hostexit{code}; }
};

// Runs the effect on both halves of h; returns the exit code.
int run(const frame::effectdef& fx, testhost& h);

} // namespace fxtest
