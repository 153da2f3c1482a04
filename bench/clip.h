// The frames an effect shows once it has settled, for the display benchmarks: the effect's hooks
// run on the in-memory display as the shell would run them. The system half's clock is fixed, so an
// effect that seeds from the time of day shows the same frames in every run.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/frame.h"
#include "frame/shell.h"
#include "platform/headless.h"
#include "platform/posixsystem.h"

namespace bench {

struct clip {
    std::vector<std::vector<uint8_t>> frames;
    frame::rawpalette palette{};
};

// The `recorded` frames that follow the first `warmup` frame steps of fx, one per step, and the
// palette the effect programmed.
inline clip record(const frame::effectdef& fx, int warmup, int recorded) {
    platform::posixsystem system;
    platform::headless host;
    system.settime({12, 0, 0, 0});
    frame::use(&system, &host);
    std::vector<uint8_t> buf(frame::screensize);
    if (fx.seedrandom) fx.seedrandom();
    frame::vscreen = buf.data();
    if (fx.placeobjects) fx.placeobjects();
    frame::setmode(frame::graphicsmode);
    frame::clearscreen();
    fx.setpalette();
    clip c;
    for (int k = 0; k < warmup + recorded; ++k) {
        fx.nextframe();
        if (k >= warmup) c.frames.push_back(buf);
    }
    c.palette = host.palette();
    frame::vscreen = nullptr;
    frame::use(nullptr, nullptr);
    return c;
}

} // namespace bench
