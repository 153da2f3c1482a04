// The one place that decides which display a program runs on.
#include "display/display.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "display/settings.h"
#include "frame/frame.h"
#include "frame/keys.h"
#include "platform/headless.h"
#include "platform/system.h"
#ifdef _WIN32
#include "platform/winsystem.h"
#include "win32/win32.h"
#define FX_HAVE_WINDOW
#else
#include "terminal/terminal.h"
#ifdef FX_HAVE_WINDOW
#include "windowmodule.h"
#endif
#endif

namespace display {

namespace {

// No display at all: the program cannot take one over, so it stops at the mode switch.
class nodisplay : public frame::displayhost {
  public:
    void setmode(uint16_t mode) override {
        if (mode == frame::graphicsmode)
            frame::runerror(frame::exitnodisplay, "setmode",
                            "no display: no graphical display and no terminal to draw on");
    }
    void setrgb(uint8_t, uint8_t, uint8_t, uint8_t) override {}
    void waitretrace() override {}
    void showscreen(const uint8_t*) override {}
    uint8_t keyport() override { return 0; }
};

// Stops before any display exists: the error exit needs one to give back.
[[noreturn]] void refuse(const char* what, int code = frame::exitnodisplay) {
    static nodisplay fallback;
    frame::use(&platform::native(), &fallback);
    frame::runerror(code, "openhost", what);
}

std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Ends a program that printed its --help or --version text; an output that fails is reported
// like the banner's, with the error number as the exit code.
[[noreturn]] void printandexit(std::string_view program, const std::string& text) {
    // A reader gone is a write error to report, as for the banner, not a death (Windows has no
    // such signal: its write fails).
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        std::exit(0);
    const int code = errno ? errno : EIO;
    std::fprintf(stderr, "%.*s: error %d: cannot write to standard output: %s\n",
                 static_cast<int>(program.size()), program.data(), code, std::strerror(code));
    std::exit(code);
}

// True when some poll's last event is Esc, pressed or released: the port shows it at that poll.
bool endsbyesc(const std::vector<platform::keyevent>& keys) {
    for (size_t k = 0; k < keys.size(); ++k) {
        const bool lastofpoll = k + 1 == keys.size() || keys[k + 1].poll != keys[k].poll;
        if (lastofpoll && (keys[k].code & 0x7f) == frame::keys::esccode) return true;
    }
    return false;
}

#ifdef FX_HAVE_WINDOW
constexpr bool withwindow = true;
#else
constexpr bool withwindow = false;
#endif

} // namespace

std::variant<settings, std::string>
readsettings(const std::function<std::string_view(const char*)>& env, bool window) {
    settings s;
    const std::string_view display = env("FX_DISPLAY");
    if (display.empty() || display == "auto")
        s.display = displaywanted::automatic;
    else if (display == "headless")
        s.display = displaywanted::headless;
    else if (display == "terminal")
        s.display = displaywanted::terminal;
    else if (display == "window" && window)
        s.display = displaywanted::window;
    else
        return "FX_DISPLAY must be auto, headless, terminal or window";
    const auto keys = platform::parsekeys(env("FX_KEYS"));
    if (!keys) return "FX_KEYS is not a list of POLL:HEX key events";
    s.keys = *keys;
    const auto f = platform::parsefault(env("FX_FAULT"));
    if (!f) return "FX_FAULT must be alloc, break-at-shutdown or term-at-write";
    s.injected = *f;
    const std::string_view picture = env("FX_TERMINAL");
    if (picture == "blocks")
        s.picture = terminal::picturekind::blocks;
    else if (picture == "sixel")
        s.picture = terminal::picturekind::sixel;
    else if (picture == "kitty")
        s.picture = terminal::picturekind::kitty;
    else if (!picture.empty() && picture != "auto")
        return "FX_TERMINAL must be auto, blocks, sixel or kitty";
    const std::string_view stats = env("FX_STATS");
    if (!stats.empty() && stats != "0" && stats != "1") return "FX_STATS must be 0 or 1";
    s.stats = stats == "1";
    // With nothing to end it the headless display would spin for good; a run that stops at
    // start-up needs no Esc.
    if (s.display == displaywanted::headless && !endsbyesc(s.keys) &&
        s.injected != platform::fault::alloc)
        return "FX_DISPLAY=headless needs an Esc (01 or 81) in FX_KEYS";
    s.graphical = !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
    return s;
}

#ifdef _WIN32
// On Windows: a window on the desktop, else the console; a screensaver's display only
// through its .scr (runprogram).
std::unique_ptr<frame::displayhost> opendisplay(const options&) {
    const auto read = readsettings(env, withwindow);
    if (const auto* bad = std::get_if<std::string>(&read)) refuse(bad->c_str(), exitbadargs);
    const settings& set = std::get<settings>(read);
    std::unique_ptr<frame::displayhost> h;
    if (set.display == displaywanted::headless) {
        h = std::make_unique<platform::headless>(set.keys);
    } else if (set.display == displaywanted::automatic) {
        h = win32::openwindow();
        if (!h) h = win32::openconsole();
        if (!h) h = std::make_unique<nodisplay>();
    } else if (set.display == displaywanted::window) {
        h = win32::openwindow();
        if (!h) refuse("no desktop to open a window on");
    } else if (set.display == displaywanted::terminal) {
        h = win32::openconsole();
        if (!h) refuse("no console");
    }
    platform::native().inject(set.injected);
    return h;
}
#else
std::unique_ptr<frame::displayhost> opendisplay(const options& opt) {
    const auto read = readsettings(env, withwindow);
    if (const auto* bad = std::get_if<std::string>(&read)) refuse(bad->c_str(), exitbadargs);
    const settings& set = std::get<settings>(read);
    const terminal::termsettings term{set.picture, set.stats};
    // A screensaver daemon names its window in the environment; a window ID on the command line
    // wins over it, and it over the root window.
    const std::string_view daemonwindow = env("XSCREENSAVER_WINDOW");
    std::unique_ptr<frame::displayhost> h;
    if (opt.windowid || opt.root || !daemonwindow.empty()) {
        uint32_t id = opt.windowid;
        if (!id && !daemonwindow.empty()) {
            const auto named = parsewindowid(daemonwindow);
            if (!named) refuse("XSCREENSAVER_WINDOW is not an X window ID", exitbadargs);
            id = *named;
        }
#ifdef FX_HAVE_WINDOW
        std::string why;
        if (const window::windowentry* w = loadwindow(why)) h = w->openscreensaver(id, why);
        if (!h) refuse(why.c_str());
#else
        refuse("built without the window display: no screensaver mode");
#endif
    } else if (set.display == displaywanted::headless) {
        h = std::make_unique<platform::headless>(set.keys);
    } else if (set.display == displaywanted::automatic) {
#ifdef FX_HAVE_WINDOW
        // A window display that cannot be loaded is one that cannot open.
        std::string why;
        if (set.graphical)
            if (const window::windowentry* w = loadwindow(why)) h = w->openwindow({set.stats});
#endif
        if (!h) h = terminal::openterminal(term);
        if (!h) h = std::make_unique<nodisplay>();
#ifdef FX_HAVE_WINDOW
    } else if (set.display == displaywanted::window) {
        std::string why;
        const window::windowentry* w = loadwindow(why);
        if (!w) refuse(why.c_str());
        h = w->openwindow({set.stats});
        if (!h) {
            refuse("no graphical display can be opened");
        }
#endif
    } else if (set.display == displaywanted::terminal) {
        h = terminal::openterminal(term);
        if (!h) {
            refuse("no controlling terminal");
        }
    }
    // Faults on request, for the tests of the error paths.
    platform::native().inject(set.injected);
    return h;
}

#endif

void runchosen(const frame::effectdef& effect, const options& opt) {
    platform::reservestdfds();
    frame::nameprogram(effect.title);
    static std::unique_ptr<frame::displayhost> chosen = opendisplay(opt);
    frame::runeffect(effect, platform::native(), *chosen);
}

#ifdef _WIN32
namespace {

// True when the program runs as its .scr, the name Windows starts a screensaver by.
bool screensaverfile() {
    std::string self = platform::programfile();
    for (char& c : self)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return self.ends_with(".scr");
}

// A screensaver's run: /s and /p draw, /c (or nothing) shows the settings.
[[noreturn]] void runscreensaver(const frame::effectdef& effect, int argc, char** argv) {
    const std::string program(frame::nameprogram(effect.title));
    const auto parsed = parsescr({argv + (argc > 0), static_cast<size_t>(argc > 0 ? argc - 1 : 0)});
    if (const auto* message = std::get_if<std::string>(&parsed)) refuse(message->c_str());
    const scrrequest& r = std::get<scrrequest>(parsed);
    if (r.what == scrrequest::kind::settings) {
        win32::showsettings(r.window, std::string(effect.title));
        std::exit(0);
    }
    platform::reservestdfds();
    std::string why;
    static std::unique_ptr<frame::displayhost> chosen = win32::openscreensaver(r.window, why);
    if (!chosen) refuse(why.c_str());
    const auto read = readsettings(env, withwindow);
    if (const auto* bad = std::get_if<std::string>(&read)) refuse(bad->c_str(), exitbadargs);
    platform::native().inject(std::get<settings>(read).injected);
    frame::runeffect(effect, platform::native(), *chosen);
}

} // namespace
#endif

void runprogram(const frame::effectdef& effect, std::string_view about, int argc, char** argv) {
#ifdef _WIN32
    if (screensaverfile()) runscreensaver(effect, argc, argv);
#endif
    const std::string program(frame::nameprogram(effect.title));
    const auto parsed =
        parseoptions({argv + (argc > 0), static_cast<size_t>(argc > 0 ? argc - 1 : 0)});
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message->c_str());
        std::exit(exitbadargs);
    }
    const options& opt = std::get<options>(parsed);
    if (opt.help) printandexit(program, usage(program, about));
    if (opt.version) printandexit(program, program + " " FX_VERSION "\n");
    runchosen(effect, opt);
}

} // namespace display
