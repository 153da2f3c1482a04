// fxcapture: runs an effect's own hooks on the in-memory display and hands every frame to the
// writers. main() only calls run().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/writers.h"
#include "frame/host.h"
#include "frame/shell.h"

namespace capture {

// The effectdef of the program called name ("novaflux", "scorcher"); nullopt for any other.
std::optional<frame::effectdef> findeffect(std::string_view name);

struct driven {
    bool ok = true;              // false: a sink failed and the run stopped there
    int code = 0;                // non-zero: the effect ended by an error exit with that code
    framesink* failed = nullptr; // the first sink that failed, when !ok
};

// Runs effect as a fresh program would: RandSeed 0, the clock at t (default: now), start-up
// steps 1 to 6, then `frames` frame steps, giving every sink the buffer after each step and
// finally the last one. Nothing is allocated per frame. An error exit of the effect (its
// diagnostic, naming fxcapture, goes to standard error) stops the run; nomemory makes the frame
// buffer's allocation fail (FX_FAULT=alloc). Leaves no frame buffer or host behind.
driven drive(const frame::effectdef& effect, uint32_t frames, std::optional<frame::clocktime> t,
             std::span<framesink* const> sinks, bool nomemory = false);

// The whole program: parses args (after the program name), runs and writes; returns the exit
// code (0, 1 an output failed, 2 bad arguments, or the effect's error exit).
int run(std::span<const char* const> args);

} // namespace capture
