// What the system halves of every operating system share: the test hooks the shell's faults
// are injected through, the monotonic clock the displays pace with, and the one system half of
// the process (POSIX or Windows, whichever the program was built for).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/host.h"

namespace platform {

// The faults FX_FAULT can ask for: "" none, "alloc", "break-at-shutdown", "term-at-write";
// nullopt for any other.
enum class fault { none, alloc, breakatshutdown, termatwrite };
std::optional<fault> parsefault(std::string_view text);

// A system half with the hooks tests and tools use to fix the time or inject a fault.
class basesystem : public frame::systemhost {
  public:
    // The frame buffer from the C heap; none once failalloc asked for that.
    uint8_t* allocscreen() override;
    // Frees the block, then raises the break breakatfree asked for.
    void freescreen(uint8_t* block) override;

    // Makes gettime return t from now on (tests, the capture tool's --time).
    void settime(frame::clocktime t) { fixedtime = t; }
    // Makes the next allocscreen fail, as when memory is short (tests, FX_FAULT=alloc).
    void failalloc() { nomemory = true; }
    // Makes freescreen raise a break once the block is freed, as when Ctrl-C comes during
    // shutdown (tests, FX_FAULT=break-at-shutdown).
    void breakatfree() { breakonfree = true; }
    // Makes the first writeout raise an end request just before it looks at the signals, as
    // when one arrives between the shell's last look and a write that blocks (tests,
    // FX_FAULT=term-at-write).
    void termatwrite() { termonwrite = true; }
    // Injects what FX_FAULT asked for.
    void inject(fault f) {
        if (f == fault::alloc) failalloc();
        if (f == fault::breakatshutdown) breakatfree();
        if (f == fault::termatwrite) termatwrite();
    }

  protected:
    // Raises a break as Ctrl-C would, for freescreen.
    virtual void raisebreak() = 0;

    std::optional<frame::clocktime> fixedtime;
    bool nomemory = false;
    bool breakonfree = false;
    bool termonwrite = false;
};

// The one system half of the process, for the operating system the program was built for.
basesystem& native();

// Puts something harmless on each standard handle that is closed at start, so nothing opened
// later takes its place, and remembers a closed standard output: writeout then fails with
// EBADF. Call first thing in main's path.
void reservestdfds();
bool stdoutclosed();

// A monotonic clock in nanoseconds.
uint64_t monotonicnow();
// Sleeps until the monotonic deadline; returns early when a recorded signal asks the program to
// end (signalpending).
void sleepuntil(uint64_t deadline);

} // namespace platform
