// Which frame of the effect a screenshot shows: the frames fxcapture records, each put through
// the DAC with the effect's palette and scaled (nearest, sampled at each screen pixel's centre)
// into the picture's place, compared pixel for pixel with the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/dac.h"
#include "frame/shell.h"
#include "window/winpicture.h"
#include "xvfb.h"

namespace fxtest {

// The palette the effect programs at start (from an in-process run on the headless display).
frame::rawpalette effectpalette(const frame::effectdef& fx);

// fxcapture's raw frames: frames x 64000 indices, the buffer after each frame step; time fixes
// the time of day (NOVAFLUX's seed) when not empty. Empty if fxcapture failed.
std::string capturedframes(const std::string& fxcapture, const std::string& effect, int frames,
                           const std::string& time = "");

struct framematch {
    long frame = -1;   // the index in the stream of the best frame, -1 if none was given
    long wrong = -1;   // screen pixels of the picture that differ from it
    long outside = -1; // pixels outside the picture that are not black
    std::string first; // where the first wrong pixel is, and what it shows and should
};

// The frame of the stream the picture at pic shows, with how far the screen is from it; a frame
// differing in under a hundredth of the picture's pixels' samples is checked over every pixel.
framematch findframe(const image& im, window::winrect pic, const std::string& frames,
                     const frame::rawpalette& palette);

} // namespace fxtest
