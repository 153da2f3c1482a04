// The terminal display: draws on the controlling terminal (/dev/tty, so standard output stays the
// banner's) with half-block cells, or with real pixels where the terminal answers that it shows
// sixel or kitty-protocol images (the picture is chosen once, at the first take-over); reads its
// keys raw and non-blocking, and gives it back exactly as it was found. The frame loop never waits
// for the terminal: each picture ends with a status request, and a new picture goes only while
// what the answers say is still in flight fits the link (termpace.h), so over a slow link the
// picture is never far behind and Esc's restore is never queued behind seconds of frames. Half
// blocks there get coarser colour (a wider tolerance; in 256 colours at last no dither) rather
// than too few pictures.
//
// The start-up queries are awaited briefly; a terminal slower to answer gets half blocks at
// once and its pixels when the answers come. The answer decoder stays in front of the keys for
// the whole run, so a late answer is never read as keys.
//
// When the terminal goes away (hang-up, or an I/O error on it) the backend raises SIGHUP, so the
// program ends as it does on a hang-up: the display is given back (nothing left to restore) and
// the process dies by SIGHUP.
//
// Job control: before a stop the terminal is given back as at shutdown; once continued it is
// taken over again from the settings it has then, and the whole picture is drawn anew. After a
// SIGSTOP, which cannot be seen coming, the raw settings are put back over whatever the shell
// left. Continued in the background, the terminal is not the program's: taking it over is
// interrupted by SIGTTOU, and the program stops again until brought to the foreground.
#include "terminal/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "frame/frame.h"
#include "frame/shell.h"
#include "platform/posixsystem.h"
#include "platform/retrace.h"
#include "terminal/termencode.h"
#include "terminal/termimage.h"
#include "terminal/termkeys.h"
#include "terminal/termpace.h"
#include "terminal/termquery.h"

namespace terminal {

namespace {

volatile sig_atomic_t resized = 0;

void onwinch(int) {
    resized = 1;
}

// What giveback may spend waiting for a stuck terminal to take the rest of a frame and the
// restoring sequence.
constexpr uint64_t givebackns = 1'000'000'000;

// How long the first frame waits for the start-up answers: a terminal that answers none (most do
// answer the device attributes at once) gets half blocks after this, its first frame within
// 100 ms of the start.
constexpr uint64_t answerns = 60'000'000;

// How long answers that come later still choose the picture (a far or busy terminal).
constexpr uint64_t lateanswerns = 1'000'000'000;
// How often the colour is fitted to the link, and the least time between tries of a finer level.
constexpr uint64_t fitns = 250'000'000, probens = 1'000'000'000;

// What giveback waits, past two round trips, for the answers still in flight of a terminal that
// has not answered yet, so that none reaches the shell.
constexpr uint64_t drainns = 100'000'000;

constexpr uint64_t periodns = platform::periodnum / platform::periodden;

// Waits up to ns for events on fd; the events that came, 0 at the time, -1 on an error.
int pollby(int fd, short events, uint64_t ns) {
    const timespec left{static_cast<time_t>(ns / 1'000'000'000u),
                        static_cast<long>(ns % 1'000'000'000u)};
    pollfd p{fd, events, 0};
    const int n = ppoll(&p, 1, &left, nullptr);
    return n > 0 ? p.revents : n;
}

std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// tmux and screen pass neither image protocol reliably.
bool inmultiplexer() {
    const std::string_view term = env("TERM");
    return !env("TMUX").empty() || !env("STY").empty() || term.starts_with("tmux") ||
           term.starts_with("screen");
}

colourdepth depthfromenv() {
    const char* v = std::getenv("COLORTERM");
    const std::string_view s = v ? v : "";
    return s == "truecolor" || s == "24bit" ? colourdepth::truecolor : colourdepth::ansi256;
}

// The picture the display chose, whichever encoder draws it.
class picture {
  public:
    virtual ~picture() = default;
    // Lays out for the terminal; the next encode draws the whole picture.
    virtual void resize(const termpixels& t) = 0;
    virtual void invalidate() = 0;
    // The bytes that bring the terminal to pic; valid until the next call.
    virtual std::span<const uint8_t> encode(const uint8_t* pic,
                                            const frame::rawpalette& palette) = 0;
    // The frames from one picture sent to the next at the least.
    virtual int every() const { return 1; }
    // Whether the time an encode takes spaces the pictures out (an image's compression).
    virtual bool timed() const { return true; }
    // The bytes that take the picture off the screen when the terminal is given back.
    virtual std::span<const uint8_t> remove() const { return {}; }
    // Whether each frame is one synchronized update.
    virtual bool synced() const { return false; }
    // Its name in the FX_STATS line.
    virtual const char* name() const = 0;
    // Coarser colour for a slow link: levels 0 (as chosen) to coarsest().
    virtual int coarsest() const { return 0; }
    virtual void setcoarse(int) {}
};

class blockspicture final : public picture {
  public:
    blockspicture(colourdepth d, bool plain) : depth(d) { cells.setplain(plain); }
    void resize(const termpixels& t) override {
        cells.resize(t.cols, t.rows, depth);
        setcoarse(level);
    }
    void invalidate() override { cells.invalidate(); }
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& pal) override {
        return cells.encode(pic, pal);
    }
    int every() const override { return depth == colourdepth::truecolor ? truecolorticks : 1; }
    bool timed() const override { return false; }
    bool synced() const override { return true; }
    const char* name() const override {
        return depth == colourdepth::truecolor ? "truecolor" : "256 colours";
    }
    // The tolerance doubles at each level, from truecolor's own or, in 256 colours, from none
    // (12 at level 1). Undithered, the two coarsest levels of 256 colours take a sixth fewer
    // bytes, and a picture there is coarse anyway.
    int coarsest() const override { return 4; }
    void setcoarse(int k) override {
        level = k;
        const bool truecolor = depth == colourdepth::truecolor;
        cells.settolerance(truecolor || k ? truecolortolerance << k : 0);
        cells.setdither(k < 3);
    }

  private:
    colourdepth depth;
    termencoder cells;
    int level = 0;
};

class sixelpicture final : public picture {
  public:
    void resize(const termpixels& t) override { image.resize(t); }
    void invalidate() override { image.invalidate(); }
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& pal) override {
        return image.encode(pic, pal);
    }
    int every() const override { return image.wait(); }
    const char* name() const override { return "sixel"; }

  private:
    sixelencoder image;
};

class kittypicture final : public picture {
  public:
    explicit kittypicture(bool inplace) { image.setinplace(inplace); }
    void resize(const termpixels& t) override { image.resize(t); }
    void invalidate() override { image.invalidate(); }
    std::span<const uint8_t> encode(const uint8_t* pic, const frame::rawpalette& pal) override {
        return image.encode(pic, pal);
    }
    int every() const override { return kittyencoder::ticks; }
    std::span<const uint8_t> remove() const override { return kittyencoder::remove(); }
    const char* name() const override { return "kitty"; }

  private:
    kittyencoder image;
};

class ttydisplay final : public frame::displayhost {
  public:
    ttydisplay(int ttyfd, const termsettings& s)
        : fd(ttyfd), settings(s), depth(depthfromenv()),
          // The same decision as the banner's: no UTF-8 block characters for another charset.
          shown(std::make_unique<blockspicture>(depth, !platform::utf8terminal())) {}
    ~ttydisplay() override {
        giveback();
        ::close(fd);
    }

    void setmode(uint16_t mode) override {
        held = mode == frame::graphicsmode;
        if (held)
            takeover(true);
        else
            giveback();
    }
    void beforestop() override { giveback(); }
    void aftercontinue() override;
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override {
        palette[index] = {red, green, blue};
    }
    void waitretrace() override;
    void showscreen(const uint8_t* frame) override;
    uint8_t keyport() override;

  private:
    void takeover(bool first);
    void armcrash();
    void choose();
    bool decide();
    bool makeraw();
    void giveback();
    void drain(uint64_t deadline);
    void readuntil(const std::function<bool()>& enough, uint64_t deadline, bool forkeys);
    void fit();
    void send();
    bool sendby(std::string_view bytes, uint64_t deadline);
    void request(uint64_t deadline);
    void fence(uint64_t deadline);
    void take(const uint8_t* data, size_t n, bool forkeys, bool last = true);
    void fitlink(uint64_t now);
    void restartpace();
    void lost();

    int fd;
    termsettings settings;
    colourdepth depth;
    termios saved{};
    struct sigaction oldwinch {};
    bool held = false;   // the program is in graphics mode
    bool active = false; // the terminal is in the program's settings, on the alternate screen
    bool gone = false;
    frame::rawpalette palette{};
    std::unique_ptr<picture> shown; // half blocks until the first take-over chooses
    int cellw = 0, cellh = 0;       // pixels per cell, as last known
    platform::retracegrid grid;
    std::span<const uint8_t> pending; // the part of the last frame the terminal has not taken
    size_t requestleft = 0;           // and of the status request after it
    uint64_t encodens = 0;            // what the last image took to encode
    int ticks = truecolorticks - 1;   // frames since the last one presented: the first goes
    uint64_t pictures = 0, firstpicture = 0, lastpicture = 0; // distinct pictures sent
    termquery answers; // in front of the keys: the start-up answers, late ones, status reports
    termkeys keys;
    picturekind kind = picturekind::blocks;
    bool choosing = false; // start-up answers still awaited, until askedat + lateanswerns
    bool rechoose = false; // they came: the picture is chosen again before the next
    uint64_t askedat = 0;
    uint64_t fencedat = 0; // when the last fence was sent
    termpace pace;
    int level = 0;          // the colour's coarseness for the link
    double levelbytes[8]{}; // per level, a picture's mean bytes
    bool whole = true;      // the next picture redraws all: not a mean picture
    uint64_t nextfit = 0;   // when the link is looked at next
    uint64_t nextprobe = 0; // the earliest a finer level is tried on a link with room
    uint64_t lastfit = 0;   // when it was last looked at, 0 before
    uint64_t fitbytes = 0;  // picture bytes queued since then
};

// The sequence that gives the screen back. The clear matters only where there is no alternate
// screen (the Linux console).
constexpr std::string_view screenback = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l";
// Before it, after a frame cut short: CAN ends any sequence, ST a string that CAN does not, then
// the frame's synchronized update where its picture opens one (a second end would be a stray).
constexpr std::string_view cutend = "\x18\x1b\\\x1b[?2026l";
std::string_view cutendfor(bool synced) {
    return synced ? cutend : cutend.substr(0, 3);
}

// The raw settings from saved; false when the terminal would not take them (runerror on the first
// take-over, unless a stop request interrupted it: the stop comes first, the take-over after the
// continue).
bool ttydisplay::makeraw() {
    termios raw = saved;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    // No ISIG: Ctrl-C and Ctrl-Z are keys like any other during the animation.
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

void ttydisplay::takeover(bool first) {
    if (active || gone) return;
    if (tcgetattr(fd, &saved) != 0) {
        if (first)
            frame::runerror(frame::exitnodisplay, "setmode",
                            "the terminal's settings cannot be read");
        lost();
        return;
    }
    if (!makeraw()) {
        if (errno == EINTR && platform::stoprequested()) return;
        if (first)
            frame::runerror(frame::exitnodisplay, "setmode",
                            "the terminal cannot be switched to raw input");
        lost();
        return;
    }
    active = true;
    armcrash();

    struct sigaction sa {};
    sa.sa_handler = onwinch;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, &oldwinch);
    resized = 0;

    // The alternate screen, cursor hidden; the first frame clears it and draws every cell.
    restartpace();
    sendby("\x1b[?1049h\x1b[?25l", platform::monotonicnow() + givebackns);
    if (first) {
        choose();
        armcrash();
    } else {
        fence(platform::monotonicnow() + givebackns);
    }
    fit();
    shown->invalidate();
    whole = true;
}

// A lone status request: its answer is a round trip, with no picture in it.
void ttydisplay::request(uint64_t deadline) {
    const uint64_t now = platform::monotonicnow();
    if (!pace.queued(0, now, false)) return;
    const std::string_view r = termquery::statusrequest;
    if (sendby(r, deadline)) pace.wrote(r.size(), platform::monotonicnow());
}

// At a take-over after a stop: answers to the requests from before it may still come, and
// would be taken for answers to the new ones (a round trip of nothing). The device attributes
// asked now mark their end; pictures, and their requests, wait for that answer, or at most
// lateanswerns. A terminal not known to answer gets a lone request.
void ttydisplay::fence(uint64_t deadline) {
    if (pace.state() != termpace::answers::given) {
        request(deadline);
        return;
    }
    // The start-up queries' own answer, still to come, comes first.
    answers.fence(choosing && !answers.done() ? 2 : 1);
    fencedat = platform::monotonicnow();
    if (!sendby("\x1b[c", deadline)) answers.unfence();
}

// Bytes read from the terminal: answers taken out, the rest for the keys (or dropped). last: the
// read ends what the terminal had sent.
void ttydisplay::take(const uint8_t* data, size_t n, bool forkeys, bool last) {
    answers.feed(data, n);
    if (last) answers.endread();
    const std::string_view typed = answers.others();
    if (forkeys) keys.feed(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
    answers.clearothers();
    const uint64_t now = platform::monotonicnow();
    for (int k = answers.takestatus(); k > 0; --k)
        pace.answered(now);
    if (answers.done()) pace.answering();
    if (choosing && (answers.done() || now - askedat >= lateanswerns)) {
        choosing = false;
        rechoose = true;
    }
}

// What a crash writes: the picture taken off (kitty's images outlive the screen), the screen
// given back; cutend first when a frame is still being written.
void ttydisplay::armcrash() {
    char bytes[128];
    size_t n = 0;
    // Half blocks have no images to take off: an empty span, whose data may be null.
    const auto add = [&](const void* data, size_t size) {
        const size_t take = std::min(size, sizeof bytes - n);
        if (take) std::memcpy(bytes + n, data, take);
        n += take;
    };
    const auto rm = shown->remove();
    add(rm.data(), rm.size());
    add(screenback.data(), screenback.size());
    platform::preparecrashrestore(fd, saved, {bytes, n}, &pending, cutendfor(shown->synced()));
}

// Asks the terminal what it shows (unless told or inside a multiplexer) and picks the picture.
// Before the frame loop: the wait is at most answerns; answers after it choose again later.
void ttydisplay::choose() {
    const uint64_t deadline = platform::monotonicnow() + answerns;
    if (!settings.picture && !inmultiplexer()) {
        askedat = platform::monotonicnow();
        sendby(termquery::queries(), deadline);
        request(deadline);
        // Keys typed while the answers came go on to the key port, a lone Esc too.
        readuntil([&] { return answers.done(); }, deadline, true);
        choosing = !answers.done();
    } else {
        request(deadline);
    }
    decide();
}

// The picture from what the terminal answered so far; true when it is a new one (to be fitted
// and drawn anew).
bool ttydisplay::decide() {
    const bool intmux = inmultiplexer();
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        const cellpixels cell =
            ws.ws_xpixel > 0 && ws.ws_ypixel > 0
                ? cellsize(ws.ws_xpixel, ws.ws_ypixel, ws.ws_col, ws.ws_row)
                : cellsize(answers.pixelwidth(), answers.pixelheight(), ws.ws_col, ws.ws_row);
        cellw = cell.w;
        cellh = cell.h;
    }
    // kitty itself says so in the environment of what it runs.
    const bool kittyitself = !env("KITTY_WINDOW_ID").empty() || env("TERM") == "xterm-kitty";
    const picturekind k =
        choosepicture(settings.picture, intmux, answers, cellw > 0 && cellh > 0, kittyitself);
    if (k == kind) return false;
    kind = k;
    if (kind == picturekind::sixel) shown = std::make_unique<sixelpicture>();
    if (kind == picturekind::kitty)
        shown =
            std::make_unique<kittypicture>(kittyitself || settings.picture == picturekind::kitty);
    // Forced with no size told: a common cell size.
    if (kind != picturekind::blocks && (cellw <= 0 || cellh <= 0)) cellw = 8, cellh = 16;
    level = 0;
    whole = true;
    encodens = 0;
    return true;
}

void ttydisplay::aftercontinue() {
    if (!held || gone) return;
    if (!active) {
        takeover(false);
        return;
    }
    // Stopped without warning: what the terminal shows and its settings are unknown now.
    if (!makeraw()) {
        if (errno == EINTR && platform::stoprequested()) {
            // Not in the foreground: the shell has the terminal, with its own settings.
            active = false;
            pending = {};
            requestleft = 0;
            platform::dropcrashrestore();
            sigaction(SIGWINCH, &oldwinch, nullptr);
        } else {
            lost();
        }
        return;
    }
    const bool cut = !pending.empty();
    pending = {};
    requestleft = 0;
    restartpace();
    sendby(cut ? "\x18\x1b[?1049h\x1b[?25l" : "\x1b[?1049h\x1b[?25l",
           platform::monotonicnow() + givebackns);
    fence(platform::monotonicnow() + givebackns);
    fit();
    shown->invalidate();
    whole = true;
}

void ttydisplay::giveback() {
    if (!active) return;
    active = false;
    if (!gone) {
        const uint64_t deadline = platform::monotonicnow() + givebackns;
        std::string_view rest(reinterpret_cast<const char*>(pending.data()), pending.size());
        bool done = sendby(rest, deadline);
        if (done && requestleft) {
            const std::string_view r = termquery::statusrequest;
            done = sendby(r.substr(r.size() - requestleft), deadline);
            if (done) pace.wrote(rest.size() + requestleft, platform::monotonicnow());
        }
        pending = {};
        requestleft = 0;
        if (!done) sendby(cutendfor(shown->synced()), deadline);
        // A picture that stays on screen past the restore (kitty's images) is taken off first.
        const auto rm = shown->remove();
        sendby({reinterpret_cast<const char*>(rm.data()), rm.size()}, deadline);
        if (sendby(screenback, deadline)) drain(deadline);
        tcsetattr(fd, TCSANOW, &saved);
    }
    platform::dropcrashrestore();
    sigaction(SIGWINCH, &oldwinch, nullptr);
    // After the restore, so the line lands on the main screen.
    if (settings.stats) {
        const double secs = static_cast<double>(lastpicture - firstpicture) / 1e9;
        char line[320];
        int n = std::snprintf(
            line, sizeof line, "terminal: %s, %llu pictures in %.3f s, %.3f per second",
            shown->name(), static_cast<unsigned long long>(pictures), secs,
            pictures > 1 && secs > 0 ? static_cast<double>(pictures - 1) / secs : 0.0);
        if (pace.state() == termpace::answers::given)
            std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                          "; round trip %.1f ms, %.0f KB/s taken, %.3f shown per second, worst "
                          "delay %.0f ms",
                          pace.roundtripms(), pace.takenpersecond() / 1000, pace.shownpersecond(),
                          pace.worstdelayms());
        else
            std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "; no answers");
        frame::sys().writeerr(line);
    }
}

// With the restore sent, waits for the answers still in flight: once the terminal is back in
// its own settings they would be typed into the shell. A terminal that answers owes them all,
// however busy it is now: they are awaited until deadline. One that has answered nothing yet
// gets two round trips and drainns.
void ttydisplay::drain(uint64_t deadline) {
    if (pace.unanswered() == 0 && !choosing && !answers.fenced()) return;
    const uint64_t now = platform::monotonicnow();
    const uint64_t rtt = static_cast<uint64_t>(pace.roundtripms() * 1e6);
    readuntil(
        [&] {
            return pace.unanswered() == 0 && !(choosing && !answers.done()) && !answers.fenced();
        },
        pace.state() == termpace::answers::given ? deadline
                                                 : std::min(deadline, now + 2 * rtt + drainns),
        false);
}

// Reads the terminal's answers until enough() or the deadline; keys on to the key port when
// forkeys.
void ttydisplay::readuntil(const std::function<bool()>& enough, uint64_t deadline, bool forkeys) {
    while (!enough() && !gone) {
        const uint64_t now = platform::monotonicnow();
        if (now >= deadline) break;
        if (pollby(fd, POLLIN, deadline - now) <= 0) continue;
        uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) take(buf, static_cast<size_t>(n), forkeys);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
}

void ttydisplay::fit() {
    winsize ws{};
    int cols = 80, rows = 24;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    if (const cellpixels cell = cellsize(ws.ws_xpixel, ws.ws_ypixel, ws.ws_col, ws.ws_row);
        cell.w > 0) {
        cellw = cell.w;
        cellh = cell.h;
    }
    shown->resize({cols, rows, cellw, cellh});
}

// Non-blocking writes of what is pending and the request after it; the rest stays pending.
void ttydisplay::send() {
    const std::string_view r = termquery::statusrequest;
    while ((!pending.empty() || requestleft) && !gone) {
        const bool picture = !pending.empty();
        const ssize_t w = picture ? ::write(fd, pending.data(), pending.size())
                                  : ::write(fd, r.data() + r.size() - requestleft, requestleft);
        if (w < 0) {
            if (errno != EAGAIN && errno != EINTR) lost();
            return;
        }
        const auto n = static_cast<size_t>(w);
        if (picture)
            pending = pending.subspan(n);
        else
            requestleft -= n;
        pace.wrote(n, platform::monotonicnow());
        // The terminal took only part: the rest at the next chance.
        if (!pending.empty()) return;
    }
}

// Writes all of bytes, waiting for the terminal at most until deadline; true when all went.
bool ttydisplay::sendby(std::string_view bytes, uint64_t deadline) {
    while (!bytes.empty() && !gone) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w >= 0) {
            bytes.remove_prefix(static_cast<size_t>(w));
            continue;
        }
        if (errno == EINTR && !platform::stoprequested()) continue;
        if (errno == EINTR) break;
        if (errno != EAGAIN) {
            lost();
            break;
        }
        const uint64_t now = platform::monotonicnow();
        if (now >= deadline) break;
        pollby(fd, POLLOUT, deadline - now);
    }
    return bytes.empty();
}

void ttydisplay::lost() {
    if (gone) return;
    gone = true;
    pending = {};
    requestleft = 0;
    raise(SIGHUP);
}

void ttydisplay::waitretrace() {
    const uint64_t deadline = grid.next(platform::monotonicnow());
    // The wait is the time to hand the terminal the rest of the last frame.
    while (active && (!pending.empty() || requestleft) && !gone && !frame::sys().signalpending()) {
        const uint64_t now = platform::monotonicnow();
        if (now >= deadline) break;
        const int revents = pollby(fd, POLLOUT, deadline - now);
        if (revents <= 0) continue;
        if (revents & (POLLERR | POLLHUP | POLLNVAL))
            lost();
        else
            send();
    }
    platform::sleepuntil(deadline);
}

void ttydisplay::showscreen(const uint8_t* frame) {
    if (!active || gone) return;
    // An image that takes long to encode (kitty's compression of a large picture) is sent less
    // often, so the effect keeps its 70 Hz: one more tick for each half period it took.
    const int slow = 1 + static_cast<int>(2 * encodens / periodns);
    if (++ticks < std::max(shown->every(), slow)) return;
    if (!pending.empty() || requestleft) {
        ticks = 0;
        send();
        // The terminal is behind: this frame is skipped, the effect goes on.
        if (!pending.empty() || requestleft) return;
    }
    const uint64_t start = platform::monotonicnow();
    if (answers.fenced()) {
        if (start - fencedat < lateanswerns) return;
        answers.unfence();
    }
    // Held back until the answers say the link has room; the next frame may go.
    if (!pace.maysend(start)) return;
    ticks = 0;
    if (rechoose) {
        rechoose = false;
        if (decide()) {
            resized = 1;
            armcrash();
        }
    }
    if (resized) {
        resized = 0;
        fit();
        whole = true;
    }
    pending = shown->encode(frame, palette);
    const uint64_t end = platform::monotonicnow();
    if (shown->timed()) encodens = end - start;
    if (!pending.empty()) {
        lastpicture = end;
        if (pictures++ == 0) firstpicture = lastpicture;
        if (!whole)
            levelbytes[level] = levelbytes[level] > 0
                                    ? 0.75 * levelbytes[level] + 0.25 * pending.size()
                                    : pending.size();
        whole = false;
        fitbytes += pending.size();
        if (pace.queued(pending.size(), start, true)) requestleft = termquery::statusrequest.size();
    }
    send();
}

// A new take-over: nothing in flight, and the link's use counted afresh.
void ttydisplay::restartpace() {
    pace.restart(platform::monotonicnow());
    lastfit = 0, fitbytes = 0;
}

// Fits the colour to the link a few times a second: coarser while a picture takes the link
// longer than its budget and pictures are held back, finer again when the finer level's
// pictures would take at most half of it. A finer level's bytes were measured when the link was
// slower, and pictures rarer, so where the link now has room (pictures take a fraction of their
// budget and of the link's time) the finer level is tried afresh, at most every probens.
void ttydisplay::fitlink(uint64_t now) {
    if (now < nextfit) return;
    nextfit = now + fitns;
    const bool held = pace.takeheld();
    // The share of the link's time the pictures took since the last look.
    const double used = lastfit ? pace.seconds(static_cast<double>(fitbytes)) * 1e9 /
                                      static_cast<double>(now - lastfit)
                                : 1;
    lastfit = now;
    fitbytes = 0;
    const int most = shown->coarsest();
    if (most == 0 || pace.state() != termpace::answers::given) return;
    const double budget = pace.picturebudget();
    const double took = pace.seconds(levelbytes[level]);
    if (held && took > budget && level < most) {
        ++level;
    } else if (level > 0 && pace.seconds(levelbytes[level - 1]) < budget / 2) {
        --level;
    } else if (level > 0 && !held && took < budget / 4 && used < 0.5 && now >= nextprobe) {
        --level;
        levelbytes[level] = 0;
        nextprobe = now + probens;
    } else {
        return;
    }
    shown->setcoarse(level);
}

uint8_t ttydisplay::keyport() {
    if (!active || gone) return keys.endpoll();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lost();
            return keys.endpoll();
        }
        uint8_t buf[256];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                take(buf, static_cast<size_t>(n), true, static_cast<size_t>(n) < sizeof buf);
                if (static_cast<size_t>(n) < sizeof buf) break;
                continue;
            }
            take(buf, 0, true); // the end of what a full read left
            // An interrupted read (SIGTTIN in the background, among others) waits for the next
            // poll.
            if (n < 0 && errno != EAGAIN && errno != EINTR) lost();
            break;
        }
    }
    const uint64_t now = platform::monotonicnow();
    if (choosing && now - askedat >= lateanswerns) {
        choosing = false;
        rechoose = true;
    }
    fitlink(now);
    return keys.endpoll();
}

} // namespace

std::unique_ptr<frame::displayhost> openterminal(const termsettings& settings) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<ttydisplay>(fd, settings);
}

} // namespace terminal
