// The video writer as a module fxcapture loads only for --video, so that FFmpeg and the codec,
// hardware and X libraries behind it are mapped into those runs alone.
#pragma once

#include <memory>
#include <string>

#include "capture/options.h"
#include "capture/output.h"
#include "capture/writers.h"

namespace capture {

// What the module hands fxcapture; version guards against a module left from another build.
struct videoentry {
    int version;
    // A video sink on f, set up with its container's header written (videosink's arguments);
    // null with why when that failed.
    std::unique_ptr<framesink> (*open)(outfile& f, container kind, int scale, int crf, int threads,
                                       std::string& why);
};

inline constexpr int videoentryversion = 1;

// The module's entry, loaded from beside fxcapture on the first call; null with why (one line).
const videoentry* loadvideo(std::string& why);

} // namespace capture

// The module's one exported entry, looked up by this name.
extern "C" const capture::videoentry* fxvideoentry();
