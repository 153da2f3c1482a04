/*
 * Turns argument lists into plain result structs or a one-line error text, and builds the help
 * text; nothing here prints or exits, so the caller decides what to do with either. One constant
 * table drives both sides: parseoptions looks a name up in it and calls the row's setter, and
 * usage walks the same rows to print them. A new row is therefore parsed and documented at once,
 * though the prose below the list in usage is separate and has to be kept in step by hand.
 * parsescr does not use the table and follows its own grammar.
 */
#include "display/options.h"

#include <algorithm>

#include "frame/shell.h"

namespace display {

namespace {

// Row order is the order of the help text. The first spelling is the one usage prints last, next
// to the value's name. A row with an empty value name is a flag: parseoptions refuses "=..." for
// it and calls its setter with an empty value.
const optionrow rows[] = {
    {{"--help", "-h"},
     "",
     "this text",
     [](options& o, std::string_view) {
         o.help = true;
         return std::string();
     }},
    {{"--version", ""},
     "",
     "the program's name and version",
     [](options& o, std::string_view) {
         o.version = true;
         return std::string();
     }},
    {{"--root", "-root"},
     "",
     "as a screensaver: draw on the root window or the desktop's virtual root",
     [](options& o, std::string_view) {
         o.root = true;
         return std::string();
     }},
    {{"--window-id", "-window-id"},
     "ID",
     "as a screensaver: draw into the X window ID (decimal or 0x hex)",
     [](options& o, std::string_view v) {
         const auto id = parsewindowid(v);
         if (!id) return std::string("not an X window ID (decimal, or hex after 0x)");
         o.windowid = *id;
         return std::string();
     }},
};

// Exact match only, without abbreviations. The check for an empty spelling matters: without it an
// empty argument would match the unused second name of --version.
const optionrow* find(std::string_view name) {
    for (const optionrow& r : rows)
        for (std::string_view n : r.names)
            if (!n.empty() && n == name) return &r;
    return nullptr;
}

} // namespace

std::optional<uint32_t> parsewindowid(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // A bare "0x" keeps base 10 and fails at the 'x'. Ten digits at most, leading zeros included,
    // keep v below 2^40 even in hex, so the loop cannot overflow 64 bits.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // 536870911, or 0x1fffffff: 0x20000000 is the first value refused.
    constexpr uint64_t largest = (uint64_t{1} << 29) - 1;
    if (v == 0 || v > largest) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::span<const optionrow> optiontable() {
    return rows;
}

// The scan goes on after an error, because a later --help or --version still has to win: "--bogus
// --help" returns options with help set. Setters keep running too, but only the first error text
// is kept.
std::variant<options, std::string> parseoptions(std::span<const char* const> args) {
    options o;
    std::string error;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string_view a = args[k];
        std::string_view name = a, value;
        bool inline_value = false;
        // The whole argument is tried as a name before it is split. The split is at the first '=',
        // so a value may itself contain one.
        const optionrow* row = find(a);
        if (!row && a.size() > 1 && a[0] == '-') {
            if (const size_t eq = a.find('='); eq != std::string_view::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inline_value = true;
                row = find(name);
            }
        }
        // When a value is missing, k stays put and the next argument is parsed in its own right,
        // so "--window-id --help" still shows the help. A lone "-" does count as a value and is
        // left to the setter to judge.
        std::string bad;
        if (!row) {
            bad = (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") +
                  frame::quoted(name);
        } else if (row->value.empty() && inline_value) {
            bad = frame::quoted(name) + " takes no value";
        } else if (!row->value.empty() && !inline_value) {
            // A following option is not taken as a value: "--x --help" is a mistake.
            if (k + 1 == args.size() || (args[k + 1][0] == '-' && args[k + 1][1] != '\0'))
                bad = frame::quoted(name) + " needs a value (" + std::string(row->value) + ")";
            else
                value = args[++k];
        }
        if (bad.empty()) {
            bad = row->set(o, value);
            if (!bad.empty())
                bad = "bad " + std::string(name) + " " + frame::quoted(value) + ": " + bad;
        }
        if (error.empty() && !bad.empty()) error = bad + " (see --help)";
    }
    if (o.help || o.version || error.empty()) return o;
    return error;
}

std::variant<scrrequest, std::string> parsescr(std::span<const char* const> args) {
    scrrequest r;
    if (args.empty()) return r;
    std::string_view a = args[0];
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-'))
        return "unexpected argument " + frame::quoted(a) +
               " (a screensaver takes /s, /p HWND or /c)";
    // Setting bit 0x20 lowers an ASCII letter: 'S' (0x53) becomes 's' (0x73).
    const char letter = static_cast<char>(a[1] | 0x20);
    std::string_view value;
    // How many arguments the option has consumed: 2 for "/p 123", 1 for "/p:123". Anything beyond
    // that is reported at the end.
    size_t used = 1;
    if (a.size() > 2) {
        if (a[2] != ':') return "unknown option " + frame::quoted(a);
        value = a.substr(3);
    } else if (args.size() > 1) {
        value = args[1];
        used = 2;
    }
    if (letter == 's') {
        if (a.size() > 2) return frame::quoted(a.substr(0, 2)) + " takes no value";
        r.what = scrrequest::kind::fullscreen;
        // Gives back the argument provisionally taken as a value, so "/s 5" is refused as having
        // an unexpected "5".
        used = 1;
    } else if (letter == 'p' || letter == 'c') {
        r.what = letter == 'p' ? scrrequest::kind::preview : scrrequest::kind::settings;
        if (value.empty() && letter == 'p') return "/p needs the preview's window (HWND)";
        if (!value.empty()) {
            uint64_t v = 0;
            for (char c : value) {
                // The bound is tested before multiplying, so v * 10 + 9 always fits; the largest
                // handle accepted is 18446744073709551609.
                if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10)
                    return "bad window " + frame::quoted(value) + ": not a window handle (decimal)";
                v = v * 10 + static_cast<uint64_t>(c - '0');
            }
            // Zero is refused because scrrequest uses it for "no window given".
            if (v == 0)
                return "bad window " + frame::quoted(value) + ": not a window handle (decimal)";
            r.window = v;
        } else {
            used = 1;
        }
    } else {
        return "unknown option " + frame::quoted(a);
    }
    if (args.size() > used) return "unexpected argument " + frame::quoted(args[used]);
    return r;
}

std::string usage(std::string_view program, std::string_view about) {
    std::string text = "usage: ";
    text.append(program).append(" [OPTION]...\n\n").append(about).append("\n\nOptions:\n");
    for (const optionrow& r : rows) {
        // The help column starts at 26: two spaces of indent plus 24 for the names. "-h, --help"
        // is 10 long and gets padded; "-window-id, --window-id ID" is 26 long and wraps. Exactly
        // 24 wraps as well, or the name would touch its help.
        std::string left;
        if (!r.names[1].empty()) left.append(r.names[1]).append(", ");
        left.append(r.names[0]);
        if (!r.value.empty()) left.append(" ").append(r.value);
        // A name too long for the column puts its help on the next line, in the column.
        if (left.size() >= 24)
            left.append("\n").append(26, ' ');
        else
            left.resize(24, ' ');
        text.append("  ").append(left).append(r.help).append("\n");
    }
    // The literal opens with a newline, which leaves a blank line after the option list.
    text += R"(
Esc ends the run and prints a small banner. In a window, Alt+Enter switches between full screen
and a 960x720 window, and the close button ends the run like Esc. Ctrl-C is ignored while the
animation runs; SIGTERM and SIGHUP give the display back and end the program.

As a screensaver (--root, --window-id, or XSCREENSAVER_WINDOW naming the daemon's window): the
picture fills that window at 4:3 and follows its size; no keys are read and nothing is printed.
SIGTERM ends the program; the window's destruction ends it with exit 0.

Display: FX_DISPLAY chooses one: auto (the default: a full-screen window when DISPLAY or
WAYLAND_DISPLAY opens one, else the controlling terminal), window, terminal, or headless (no
screen: frames stay in memory and FX_KEYS scripts the keys, for tests). In a terminal,
COLORTERM=truecolor (or 24bit) gives 24-bit colour, else 256 colours; where the terminal shows
sixel or kitty-protocol images the picture is real pixels, and FX_TERMINAL (auto, blocks,
sixel, kitty) forces one. SDL_RENDER_DRIVER picks
SDL's renderer for the window; FX_STATS=1 prints its figures to standard error at the end.

Exit codes: 0 Esc ended the run; 1 no display could be taken over, or the X server went away;
2 bad arguments; 101 or an errno value: standard output could not take the banner; 200 a
division fault; 203 no memory for the frame buffer; 215 an arithmetic overflow; 255 Ctrl-C
during start-up or shutdown.

)";
    text.append("The manual: man 6 ").append(program).append("\n");
    return text;
}

} // namespace display
