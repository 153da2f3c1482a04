// The effect shell: start-up, the frame loop with its Esc poll, shutdown with the closing banner,
// and the error exits. A program's main builds its effectdef and calls runeffect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace frame {

class systemhost;
class displayhost;

using hook = void (*)();

// A program's title (8 characters) and its hooks; a null hook is absent.
struct effectdef {
    std::string_view title;
    hook seedrandom = nullptr;
    hook placeobjects = nullptr;
    hook setpalette = nullptr;
    hook nextframe = nullptr;
};

// Exit codes besides 0 and the operating system's error numbers.
inline constexpr int exitnodisplay = 1;
inline constexpr int exitshortwrite = 101;
inline constexpr int exitdivfault = 200;
inline constexpr int exitnomemory = 203;
inline constexpr int exitoverflow = 215;
inline constexpr int exitbreak = 255;

// Runs the whole program on the system half h and the display half d, and ends it through
// h.exit (display/display.h picks both for this machine; tests and the capture tool pass their
// own).
[[noreturn]] void runeffect(const effectdef& effect, systemhost& h, displayhost& d);

// Names the program in diagnostics: its title in lower case, which it returns. runeffect does
// it too; a caller that may fail before runeffect (choosing the display) does it first.
std::string_view nameprogram(std::string_view title);

// The running effect's title, for a display that names its window; empty before runeffect.
std::string_view title();

// Start-up steps 1 to 6 (seed, allocate, place, mode 13h, clear, palette) on the current halves.
void startup(const effectdef& effect);

// One poll of the key port: true when its last scan code is Esc pressed or released.
bool escpressed();

// Writes the closing banner for an 8-character title to standard output (262 bytes; the frame
// characters become UTF-8 box drawing on a UTF-8 terminal, ASCII on a terminal of another
// character set). A failed write is an error exit.
void showbanner(std::string_view title);

// What a diagnostic shows of text it was given (an argument, a value): in single quotes, cut
// after 64 bytes at a character's start with "..." after it, so a huge one stays one short line.
std::string quoted(std::string_view text);

// Ends the program at once with a one-line diagnostic naming code and where it arose. The
// display is given back first so the user's terminal is left as it was found.
[[noreturn]] void runerror(int code, const char* where, const char* what);

} // namespace frame
