// The VGA's mode-13h refresh as a grid of absolute deadlines, which every paced display shares.
// Pure arithmetic on a nanosecond clock the caller reads.
#pragma once

#include <cstdint>

namespace platform {

// The refresh period, periodnum / periodden ns exactly (about 14.268 ms).
inline constexpr uint64_t periodnum = 14'368'000'000, periodden = 1007;
inline constexpr double periodseconds = static_cast<double>(periodnum) / periodden / 1e9;

// The VGA's mode-13h refresh: 25.175 MHz / (800 * 449), about 70.086 Hz. Tick k lies at
// origin + k * periodnum / periodden ns, exact on a 64-bit nanosecond clock.
class retracegrid {
  public:
    // The first tick strictly after now, so a late caller waits for the next tick and never
    // bursts to catch up. The first call starts the grid at now.
    uint64_t next(uint64_t now);

  private:
    bool started = false;
    uint64_t origin = 0;
};

} // namespace platform
