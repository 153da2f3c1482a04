// fxcapture's command line: what to run, for how long, from what time of day, and where to put
// the pictures. Parsing checks everything before anything is opened or run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "capture/writers.h"
#include "frame/host.h"

namespace capture {

inline constexpr uint32_t maxframes = 1'000'000;
inline constexpr int maxscale = 8;

// The video file's kind, from its name's extension; standard output gets Matroska.
enum class container { mp4, webm, mkv };

struct options {
    std::string effect;                   // "novaflux" or "scorcher"
    uint32_t frames = 1;                  // 1..maxframes
    std::optional<frame::clocktime> time; // none: the time of day at start
    std::string raw, png, gif, video;     // empty: not wanted; "-": standard output
    container format = container::mp4;    // of video
    int scale = 0;                        // 1..maxscale; 0: not given
    std::optional<int> crf;               // within crfrange(format); none: crfrange's fallback
    int jobs = 0;                         // 1..maxjobs; 0: one per core
    std::string icon;                     // empty: not wanted; "-": standard output
    int iconsize = 0;                     // miniconsize..maxiconsize; 0: not given
    bool quiet = false;
    bool help = false;
    bool version = false;

    int picturescale() const { return scale ? scale : 2; } // PNG and GIF
    int videoscale() const { return scale ? scale : 3; }
    int iconside() const { return iconsize ? iconsize : 256; }
};

struct crfbounds {
    int lo, hi, fallback;
};
// The encoder's constant-quality range and the default: H.264 for MP4 and MKV, VP9 for WebM.
crfbounds crfrange(container c);

// The --help text.
extern const std::string_view usage;

// Parses the arguments after the program name. On bad input returns the one-line message
// (without the program's name); --help anywhere wins over every other argument, then --version.
std::variant<options, std::string> parseargs(std::span<const char* const> args);

// Parses HH:MM:SS.hh, two digits each, within 23:59:59.99; nullopt when malformed or out of range.
std::optional<frame::clocktime> parsetime(std::string_view text);

} // namespace capture
