// The system half of a host on a POSIX machine (time, memory, standard output, signals, exit)
// and the retrace grid every paced display shares. Each display backend derives from it and
// adds the display half.
#pragma once

#include "frame/host.h"

namespace frame {

class posixhost : public host {
  public:
    clocktime gettime() override;
    uint8_t* allocscreen() override;
    void freescreen(uint8_t* block) override;
    long writeout(const uint8_t* data, size_t n) override;
    bool outischardev() override;
    bool oututf8() override;
    void writeerr(const std::string& line) override;
    void catchsignals() override;
    int endrequest() override;
    bool takebreak() override;
    void breakscount(bool yes) override;
    bool signalpending() override;
    [[noreturn]] void diebysignal(int sig) override;
    [[noreturn]] void exit(int code) override;

    // Makes the next allocscreen fail, as when memory is short (tests, FX_FAULT=alloc).
    void failalloc() { nomemory = true; }
    // Makes freescreen raise SIGINT once the block is freed, as when Ctrl-C comes during
    // shutdown (tests, FX_FAULT=break-at-shutdown).
    void breakatfree() { breakonfree = true; }

  private:
    bool nomemory = false;
    bool breakonfree = false;
};

// The VGA's mode-13h refresh: 25.175 MHz / (800 * 449), about 70.086 Hz. Tick k lies at
// origin + k * 14368000000 / 1007 ns, exact on a 64-bit nanosecond clock.
class retracegrid {
  public:
    // The first tick strictly after now, so a late caller waits for the next tick and never
    // bursts to catch up. The first call starts the grid at now.
    uint64_t next(uint64_t now);

  private:
    bool started = false;
    uint64_t origin = 0;
};

uint64_t monotonicnow();
// Sleeps until the monotonic deadline; returns early when a recorded signal asks the program to
// end (posixhost::signalpending).
void sleepuntil(uint64_t deadline);

} // namespace frame
