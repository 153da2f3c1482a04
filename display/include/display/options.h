// The demos' command line, read before any display is chosen: --help, --version and a bad
// argument end the program without touching the screen. Pure: no OS header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace display {

// Exit code for a command line the program does not take, or a malformed FX_ variable.
inline constexpr int exitbadargs = 2;

// What the command line asked for. A display option adds its field here and its row to the
// table in options.cpp; opendisplay receives the result.
struct options {
    bool help = false;
    bool version = false;
    // As a screensaver: draw on the root window (or the desktop's virtual root), or into the
    // window with this ID (0: none given; it wins over root).
    bool root = false;
    uint32_t windowid = 0;
};

// An X window ID as screensaver daemons pass it: decimal, or hex after 0x (0X); an X resource
// ID is 29 bits and never 0. Anything else is nullopt.
std::optional<uint32_t> parsewindowid(std::string_view text);

// One option: its spellings, the name of its value in the usage (empty: it takes none), its
// line in the usage, and what it stores (value is empty for a flag). set returns the error
// text for a value it refuses, else "".
struct optionrow {
    std::array<std::string_view, 2> names; // the second may be empty
    std::string_view value;
    std::string_view help;
    std::string (*set)(options& o, std::string_view value);
};

// Every option the demos take, in usage order.
std::span<const optionrow> optiontable();

// Parses the arguments after the program name. A value is the next argument or follows '='.
// --help anywhere wins over everything else, then --version; otherwise the first bad argument
// gives the one-line message (without the program's name).
std::variant<options, std::string> parseoptions(std::span<const char* const> args);

// What a Windows screensaver's command line asks for: /s the full screen, /p HWND the preview
// inside that window, /c (or nothing at all) the settings, owned by the window when one is
// given. Both the space and the colon before the HWND, upper case and '-' for '/' are taken,
// as Windows passes them in its different versions. HWND is a decimal number.
struct scrrequest {
    enum class kind { settings, fullscreen, preview } what = kind::settings;
    uint64_t window = 0;
};
std::variant<scrrequest, std::string> parsescr(std::span<const char* const> args);

// The --help text for program (its lower-case name); about says what the program shows.
std::string usage(std::string_view program, std::string_view about);

} // namespace display
