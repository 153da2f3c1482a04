// The effect shell: runeffect's fifteen steps, the Esc poll, the banner through a 128-byte
// standard-output buffer, the error exits and the signal rules.
#include "frame/shell.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/host.h"

namespace frame {

namespace {

enum class phase { startup, animation, shutdown };

bool animating = false;

std::string program = "fx";
std::string_view running;

// Ends the process through the system half, whose exit never returns.
[[noreturn]] void leave(int code) {
    sys().exit(code);
    std::abort();
}

void setphase(phase p) {
    animating = p == phase::animation;
    sys().breakscount(!animating);
}

void giveback() {
    if (currentmode() != textmode) setmode(textmode);
}

// Acts on a signal that arrived since the last look: SIGTERM and SIGHUP end the program by that
// signal once the display is given back; a break ends it with 255 except during the animation.
void checksignals() {
    if (const int sig = sys().endrequest()) {
        giveback();
        sys().diebysignal(sig);
    }
    if (sys().takebreak() && !animating) {
        giveback();
        leave(exitbreak);
    }
}

// Standard output as the program sees it: a 128-byte buffer written out at every line end on a
// character device, otherwise when full and at exit. status holds the first failure's code.
struct outstream {
    uint8_t buf[128];
    size_t len = 0;
    int status = 0;
    bool chardev = false;
    bool utf8 = false;
    bool ascii = false;

    void flush() {
        if (status != 0) len = 0; // after a failure nothing more is written
        if (len == 0) return;
        const long w = sys().writeout(buf, len);
        checksignals();
        if (w < 0)
            status = static_cast<int>(-w);
        else if (static_cast<size_t>(w) < len)
            status = exitshortwrite;
        len = 0;
    }
    void put(uint8_t c) {
        buf[len++] = c;
        if (len == sizeof buf) flush();
    }
    void lineend() {
        put(0x0d);
        put(0x0a);
        if (chardev) flush();
        check();
    }
    void check() const {
        if (status == 0) return;
        sys().writeerr(program + ": error " + std::to_string(status) +
                       ": cannot write to standard output: " +
                       (status == exitshortwrite ? "the file took fewer bytes than given"
                                                 : std::strerror(status)));
        leave(status);
    }
};

outstream out;

// The frame characters of code page 437 that the banner uses, as UTF-8 box drawing.
const char* boxchar(uint8_t c) {
    switch (c) {
    case 0xc9:
        return "\u2554";
    case 0xbb:
        return "\u2557";
    case 0xc8:
        return "\u255a";
    case 0xbc:
        return "\u255d";
    case 0xcd:
        return "\u2550";
    case 0xba:
        return "\u2551";
    default:
        return nullptr;
    }
}

// The same frame in ASCII, for a terminal of another character set.
const char* asciichar(uint8_t c) {
    switch (c) {
    case 0xc9:
    case 0xbb:
    case 0xc8:
    case 0xbc:
        return "+";
    case 0xcd:
        return "-";
    case 0xba:
        return "|";
    default:
        return nullptr;
    }
}

void putline(const std::string& line) {
    for (unsigned char c : line) {
        const char* u = out.utf8 ? boxchar(c) : out.ascii ? asciichar(c) : nullptr;
        if (!u) {
            out.put(c);
            continue;
        }
        for (; *u; ++u)
            out.put(static_cast<uint8_t>(*u));
    }
    out.lineend();
}

std::string field(std::string_view text, size_t width) {
    std::string s(text.substr(0, width));
    s.resize(width, ' ');
    return s;
}

void step(hook h) {
    if (h) h();
    checksignals();
}

} // namespace

std::string_view nameprogram(std::string_view title) {
    program.clear();
    for (char c : title)
        program += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return program;
}

std::string_view title() {
    return running;
}

void startup(const effectdef& effect) {
    step(effect.seedrandom);
    vscreen = sys().allocscreen();
    if (!vscreen) runerror(exitnomemory, "startup", "not enough memory for the frame buffer");
    checksignals();
    step(effect.placeobjects);
    setmode(graphicsmode);
    checksignals();
    clearscreen();
    step(effect.setpalette);
}

bool escpressed() {
    return (screen().keyport() & 0x7f) == 0x01;
}

void showbanner(std::string_view title) {
    const std::string h(1, '\xcd'), sp = " ";
    std::string rule;
    for (int k = 0; k < 34; ++k)
        rule += h;
    std::string bottom;
    for (int k = 0; k < 39; ++k)
        bottom += h;
    const std::string v = "\xba";

    putline("");
    putline("\xc9" + h + "[Qm]" + rule + "\xbb");
    putline(v + sp + field(title, 8) + std::string(13, ' ') + field("320x200, 256 col", 16) + sp +
            v);
    putline(v + std::string(39, ' ') + v);
    putline(v + sp + field("Made by this program's developers", 37) + sp + v);
    putline(v + sp + field("Source, docs and tests: README.md", 37) + sp + v);
    putline("\xc8" + bottom + "\xbc");
    putline("");
}

void runerror(int code, const char* where, const char* what) {
    giveback();
    const std::string line =
        program + ": error " + std::to_string(code) + " in " + where + ": " + what + "\r\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const long w = sys().writeout(bytes, line.size());
    if (w != static_cast<long>(line.size())) sys().writeerr(line.substr(0, line.size() - 2));
    leave(code);
}

void overflow(const char* where) {
    runerror(exitoverflow, where, "arithmetic overflow");
}

void divfault(const char* where) {
    runerror(exitdivfault, where, "division fault");
}

void runeffect(const effectdef& effect, systemhost& h, displayhost& d) {
    use(&h, &d);
    nameprogram(effect.title);
    running = effect.title;
    out = outstream{};
    out.chardev = h.outischardev();
    out.utf8 = h.oututf8();
    out.ascii = !out.utf8 && h.outascii();
    h.catchsignals();
    setphase(phase::startup);

    startup(effect);

    setphase(phase::animation);
    for (;;) {
        checksignals();
        if (escpressed()) break;
        waitretrace();
        checksignals();
        showscreen();
        if (effect.nextframe) effect.nextframe();
    }

    setphase(phase::shutdown);
    checksignals();
    setmode(textmode);
    checksignals();
    h.freescreen(vscreen);
    vscreen = nullptr;
    checksignals();
    showbanner(effect.title);
    out.flush(); // the write-out at process end: its failure is reported too
    out.check();
    leave(0);
}

std::string quoted(std::string_view text) {
    constexpr size_t most = 64;
    const bool cut = text.size() > most;
    if (cut) {
        size_t n = most;
        // Not inside a UTF-8 character: back to its first byte.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
            --n;
        text = text.substr(0, n);
    }
    std::string q(1, '\'');
    q.append(text).append(cut ? "'..." : "'");
    return q;
}

} // namespace frame
