// fxcapture's command line: what to run, for how long, from what time of day, and where to put
// the pictures. Parsing checks everything before anything is opened or run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "frame/host.h"

namespace capture {

inline constexpr uint32_t maxframes = 1'000'000;
inline constexpr int maxscale = 8;

struct options {
    std::string effect;                   // "novaflux" or "scorcher"
    uint32_t frames = 1;                  // 1..maxframes
    std::optional<frame::clocktime> time; // none: the time of day at start
    std::string raw, png, gif;            // empty: not wanted; "-": standard output
    int scale = 2;                        // 1..maxscale
    std::string icon;                     // empty: not wanted; "-": standard output
    int iconsize = 256;                   // miniconsize..maxiconsize
    bool help = false;
    bool version = false;
};

// The --help text.
extern const std::string_view usage;

// Parses the arguments after the program name. On bad input returns the one-line message
// (without the program's name); --help anywhere wins over every other argument, then --version.
std::variant<options, std::string> parseargs(std::span<const char* const> args);

// Parses HH:MM:SS.hh, two digits each, within 23:59:59.99; nullopt when malformed or out of range.
std::optional<frame::clocktime> parsetime(std::string_view text);

} // namespace capture
