// The progress line fxcapture shows on a terminal during long work.
#pragma once

#include <chrono>
#include <cstdint>

#include "capture/writers.h"
#include "platform/files.h"

namespace capture {

// Counts the frames it is given and, once the run looks like taking more than about a second,
// keeps one line on fd up to date: frames done, of how many, the rate and the time
// left, redrawn in place at most ten times a second. clear() (also at finish and destruction)
// wipes it, and so does a fatal signal meanwhile (platform::sayonsignal). fd must be a terminal;
// the caller decides that. Allocates nothing.
class progresssink : public framesink {
  public:
    using clock = std::chrono::steady_clock;
    progresssink(platform::handle fd, uint32_t total);
    ~progresssink() override;
    progresssink(const progresssink&) = delete;
    progresssink& operator=(const progresssink&) = delete;

    bool take(const uint8_t*, const frame::rawpalette&) override;
    bool finish(const uint8_t*, const frame::rawpalette&) override;
    void clear();

    // The line for done of total frames after elapsed seconds, into text (at least 96 bytes),
    // in the longest of its forms that leaves the last of width columns free (a shorter one, at
    // the least a percentage, on a narrow terminal; none below 5 columns); width 0 when not
    // known: the longest. Its length in bytes, the \r before and the erase after included.
    static int format(char* text, uint32_t done, uint32_t total, double elapsed, int width);

  private:
    platform::handle fd;
    uint32_t total, done = 0;
    clock::time_point started, drawn;
    bool shown = false;
};

} // namespace capture
