// The terminal display: key bytes as the keyboard port shows them, and both real programs run in
// a terminal: under tmux (an independent terminal emulator, read back with capture-pane) and on a
// bare pseudo-terminal for signals, hang-up and a terminal that stops taking output.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "frame/keys.h"
#include "novaflux/effect.h"
#include "programs.h"
#include "ptyrun.h"
#include "terminal/termencode.h"
#include "terminal/termimage.h"
#include "terminal/termkeys.h"
#include "termwindow.h"
#include "waitfor.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;
constexpr uint8_t esc = frame::keys::esccode;

TEST(termkeys, EscAloneEndsAndSequencesThatBeginWithEscNeverDo) {
    struct keycase {
        const char* name;
        std::vector<std::string> polls; // bytes read at each poll
        uint8_t port;                   // after the last poll
    };
    const keycase cases[] = {
        {"lone Esc", {"\x1b"}, esc},
        {"up arrow", {"\x1b[A"}, 0x48},
        {"Ctrl+up", {"\x1b[1;5A"}, 0x48},
        {"F1, SS3 form", {"\x1bOP"}, 0x3b},
        {"F5, VT220 form", {"\x1b[15~"}, 0x3f},
        {"F12", {"\x1b[24~"}, 0x58},
        {"F1, Linux console form", {"\x1b[[A"}, 0x3b},
        {"Alt+a",
         {"\x1b"
          "a"},
         0x1e},
        {"Alt+up", {"\x1b\x1b[A"}, 0x48},
        {"Esc twice", {"\x1b\x1b"}, esc},
        {"a key typed after Esc replaces it", {"\x1b", "q"}, 0x10},
        {"Esc typed after a key", {"q\x1b"}, esc},
        {"the port keeps the last key over empty polls", {"\x1b", "", ""}, esc},
        {"a sequence split between polls", {"\x1b[", "B"}, 0x50},
        {"Esc right after a cut-off sequence", {"\x1b[\x1b"}, esc},
        {"Ctrl+C is the C key", {"\x03"}, 0x2e},
        {"Ctrl+Z is the Z key", {"\x1a"}, 0x2c},
        {"Enter", {"\r"}, 0x1c},
        {"a UTF-8 character", {"\xc3\xa9"}, terminal::termkeys::otherkey},
        {"an unknown sequence", {"\x1b[200~"}, terminal::termkeys::otherkey},
        {"nothing yet", {""}, 0x00},
    };
    for (const auto& k : cases) {
        terminal::termkeys keys;
        uint8_t port = 0;
        for (const auto& p : k.polls) {
            keys.feed(reinterpret_cast<const uint8_t*>(p.data()), p.size());
            port = keys.endpoll();
        }
        EXPECT_EQ(int(port), int(k.port)) << k.name;
    }
    // A split sequence is not Esc in the poll that sees only its start.
    terminal::termkeys keys;
    keys.feed(reinterpret_cast<const uint8_t*>("\x1b[1"), 3);
    EXPECT_NE(keys.endpoll(), esc);
}

// Every sequence the decoder knows, each cut after every byte: an Esc that comes next, in the same
// read or in a later poll, ends the run; the whole sequence never does.
TEST(termkeys, EscAfterEveryPrefixOfEveryKnownSequenceCounts) {
    std::vector<std::string> known;
    for (const char* final : {"A", "B", "C", "D", "E", "F", "H", "Z"}) {
        known.push_back(std::string("\x1b[") + final);
        known.push_back(std::string("\x1b[1;5") + final);
    }
    for (const char* final : {"A", "B", "C", "D", "E", "F", "H", "P", "Q", "R", "S"}) {
        known.push_back(std::string("\x1bO") + final);
        known.push_back(std::string("\x1bO1;2") + final);
    }
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24})
        known.push_back("\x1b[" + std::to_string(n) + "~");
    for (const char* final : {"A", "B", "C", "D", "E"})
        known.push_back(std::string("\x1b[[") + final);
    auto feed = [](terminal::termkeys& k, const std::string& bytes) {
        k.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return k.endpoll();
    };
    for (const auto& seq : known) {
        SCOPED_TRACE(::testing::PrintToString(seq));
        {
            terminal::termkeys k;
            EXPECT_NE(feed(k, seq), esc) << "the whole sequence read as Esc";
        }
        for (size_t cut = 2; cut < seq.size(); ++cut) {
            const std::string prefix = seq.substr(0, cut);
            SCOPED_TRACE("cut to " + ::testing::PrintToString(prefix));
            terminal::termkeys together, later;
            EXPECT_EQ(feed(together, prefix + "\x1b"), esc) << "Esc in the same read";
            EXPECT_NE(feed(later, prefix), esc);
            EXPECT_EQ(feed(later, "\x1b"), esc) << "Esc in the next poll";
        }
    }
}

// ---- tmux ----

using fxtest::slurp;

// A private tmux server that goes away with the test.
class tmuxserver {
  public:
    tmuxserver() : socket("fxterm" + std::to_string(getpid())) {}
    ~tmuxserver() { run("kill-server"); }

    // Runs a tmux command (arguments already quoted for sh) and returns its standard output.
    std::string run(const std::string& args) const {
        const std::string cmd =
            "env -u TMUX tmux -L " + socket + " -f /dev/null " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    std::string capture() const { return run("capture-pane -e -p -N -t fx"); }

  private:
    std::string socket;
};

constexpr int unset = -2; // a cell whose colour was never set (the terminal's default)

// The pane as cells: each cell's upper and lower colour as 0xRRGGBB, or unset; text cells
// hold the character's byte in text.
struct pane {
    struct cell {
        int top = unset, bottom = unset;
        char text = ' ';
    };
    std::vector<std::vector<cell>> rows;

    explicit pane(const std::string& captured) {
        int fg = unset, bg = unset; // capture-pane carries colours over line ends
        rows.emplace_back();
        for (size_t k = 0; k < captured.size();) {
            const auto b = static_cast<unsigned char>(captured[k]);
            if (b == '\n') {
                rows.emplace_back();
                ++k;
            } else if (b == 0x1b && k + 1 < captured.size() && captured[k + 1] == '[') {
                size_t e = k + 2;
                std::vector<int> p{0};
                while (e < captured.size() && (isdigit(captured[e]) || captured[e] == ';')) {
                    if (captured[e] == ';')
                        p.push_back(0);
                    else
                        p.back() = p.back() * 10 + (captured[e] - '0');
                    ++e;
                }
                if (e < captured.size() && captured[e] == 'm') sgr(p, fg, bg);
                k = e + 1;
            } else if (captured.compare(k, 3, "\xe2\x96\x80") == 0) {
                rows.back().push_back({fg, bg, '#'});
                k += 3;
            } else if (captured.compare(k, 3, "\xe2\x96\x84") == 0) {
                rows.back().push_back({bg, fg, '#'});
                k += 3;
            } else if (captured.compare(k, 3, "\xe2\x96\x88") == 0) {
                rows.back().push_back({fg, fg, '#'});
                k += 3;
            } else {
                rows.back().push_back({bg, bg, static_cast<char>(b)});
                ++k;
                while (k < captured.size() && (captured[k] & 0xc0) == 0x80)
                    ++k;
            }
        }
    }
    static void sgr(const std::vector<int>& p, int& fg, int& bg) {
        for (size_t k = 0; k < p.size(); ++k) {
            if (p[k] == 0)
                fg = bg = unset;
            else if (p[k] == 39)
                fg = unset;
            else if (p[k] == 49)
                bg = unset;
            else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                (p[k] == 38 ? fg : bg) = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
                k += 4;
            } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                (p[k] == 38 ? fg : bg) = 0x1000000 + p[k + 2];
                k += 2;
            }
        }
    }
    cell at(int r, int c) const {
        if (r < 0 || r >= int(rows.size()) || c < 0 || c >= int(rows[r].size())) return {};
        return rows[r][c];
    }
    bool contains(const std::string& s) const {
        for (const auto& r : rows) {
            std::string line;
            for (const auto& c : r)
                line += c.text;
            if (line.find(s) != std::string::npos) return true;
        }
        return false;
    }
};

bool black(const pane::cell& c) {
    return c.top == 0 && c.bottom == 0;
}
bool lit(const pane::cell& c) {
    return (c.top > 0 && c.top != unset) || c.bottom > 0;
}

// Cells of SCORCHER's picture at terminal size cols x rows: the terminal columns whose source
// columns lie wholly inside [from, to), with one column of margin.
std::pair<int, int> cellspan(const frame::rect& f, int from, int to) {
    int lo = f.x + (from * f.w + 319) / 320 + 1;
    int hi = f.x + (to * f.w) / 320 - 2;
    return {lo, hi};
}

struct scorcherview {
    bool marginsblack = true, bandblack = true;
    int leftlit = 0, rightlit = 0;
};

// Where the half-block picture lies on a terminal of cols x rows cells, in dots.
frame::rect fitcells(int cols, int rows) {
    terminal::termencoder e;
    e.resize(cols, rows, terminal::colourdepth::truecolor);
    return e.fit();
}

scorcherview look(const pane& p, int cols, int rows) {
    const auto f = fitcells(cols, rows);
    scorcherview v;
    const auto band = cellspan(f, 99, 219), left = cellspan(f, 0, 99),
               right = cellspan(f, 219, 319);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < f.x; ++c)
            v.marginsblack &= black(p.at(r, c));
        for (int c = f.x + f.w; c < cols; ++c)
            v.marginsblack &= black(p.at(r, c));
        for (int c = band.first; c <= band.second; ++c)
            v.bandblack &= black(p.at(r, c));
        for (int c = left.first; c <= left.second; ++c)
            v.leftlit += lit(p.at(r, c));
        for (int c = right.first; c <= right.second; ++c)
            v.rightlit += lit(p.at(r, c));
    }
    return v;
}

using fxtest::waitfor;

struct intmux {
    fxtest::termscript script;
    tmuxserver tmux;

    // Starts path in a 160x50 pane through the terminal-window script.
    intmux(const std::string& path, const std::string& name)
        : script("term-" + name, "env -u DISPLAY -u WAYLAND_DISPLAY FX_DISPLAY=terminal "
                                 "COLORTERM=truecolor " +
                                     path) {
        tmux.run("start-server \\; set -sg escape-time 10 \\; new-session -d -s fx -x 160 -y 50 "
                 "'sh " +
                 script.path() + "'");
    }
    bool ended() const { return script.ended(); }
};

void checkesc(intmux& t, const char* title) {
    ASSERT_TRUE(t.script.escends([&] { t.tmux.run("send-keys -t fx Escape"); }, title, 5s));
    EXPECT_EQ(t.script.err(), "");
    ASSERT_TRUE(
        waitfor([&] { return pane(t.tmux.capture()).contains(fxtest::termscript::mark); }, 2s))
        << "the main screen is not back";
    const std::string shown = t.tmux.capture();
    for (const char* glyph : {"\xe2\x96\x80", "\xe2\x96\x84", "\xe2\x96\x88"})
        EXPECT_EQ(shown.find(glyph), std::string::npos) << "the picture is still there";
}

// Keys that must not end the animation: cursor and function keys, Alt+key, Ctrl-C, Ctrl-Z.
const char* otherkeys = "Up Down Left Right F1 F5 F12 Home PageUp M-a C-c C-z q";

TEST(terminal, ScorcherInTmuxBurnsBothWallsKeepsTheBandBlackAndRefitsOnResize) {
    intmux t(SCORCHER_BIN, "scorcher");
    std::optional<scorcherview> v;
    ASSERT_TRUE(waitfor(
        [&] {
            v = look(pane(t.tmux.capture()), 160, 50);
            return v->leftlit > 20 && v->rightlit > 20;
        },
        5s))
        << "no fire on the walls: left " << v->leftlit << ", right " << v->rightlit << "\n"
        << t.tmux.capture();
    EXPECT_TRUE(v->bandblack);
    EXPECT_TRUE(v->marginsblack);
    EXPECT_FALSE(pane(t.tmux.capture()).contains(fxtest::termscript::mark))
        << "not on the alternate screen";
    // Frames keep coming: the fire moves.
    const std::string a = t.tmux.capture();
    EXPECT_TRUE(waitfor([&] { return t.tmux.capture() != a; }, 2s));

    t.tmux.run(std::string("send-keys -t fx ") + otherkeys);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(t.ended()) << "a key other than Esc ended it";

    // The picture is fitted anew to 100x30: margins, band and walls where that layout puts them.
    t.tmux.run("resize-window -t fx -x 100 -y 30");
    EXPECT_TRUE(waitfor(
        [&] {
            v = look(pane(t.tmux.capture()), 100, 30);
            return v->bandblack && v->marginsblack && v->leftlit > 10 && v->rightlit > 10;
        },
        3s))
        << t.tmux.capture();

    checkesc(t, "SCORCHER");
}

TEST(terminal, NovafluxInTmuxDrawsAndEndsOnEscOnly) {
    intmux t(NOVAFLUX_BIN, "novaflux");
    const auto f = fitcells(160, 50);
    // The whole pane is drawn: every cell has its colour set, the margins black.
    ASSERT_TRUE(waitfor(
        [&] {
            const pane p(t.tmux.capture());
            for (int r = 0; r < 50; ++r)
                for (int c = 0; c < 160; ++c)
                    if (p.at(r, c).bottom == unset) return false;
            return black(p.at(0, 0)) && black(p.at(49, 159));
        },
        5s))
        << t.tmux.capture();
    if (novaflux::effect().nextframe) {
        // Once the effect draws, its stars show inside the picture.
        EXPECT_TRUE(waitfor(
            [&] {
                const pane p(t.tmux.capture());
                for (int r = 0; r < 50; ++r)
                    for (int c = f.x; c < f.x + f.w; ++c)
                        if (lit(p.at(r, c))) return true;
                return false;
            },
            5s));
    }
    t.tmux.run(std::string("send-keys -t fx ") + otherkeys);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(t.ended()) << "a key other than Esc ended it";
    checkesc(t, "NOVAFLUX");
}

// ---- a bare pseudo-terminal ----

using fxtest::ptyrun;

const std::string restore = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l";

TEST(terminal, TermAndHupGiveTheTerminalBackAndEndByTheSignal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ptyrun r(SCORCHER_BIN);
        ASSERT_TRUE(r.started());
        r.read(700ms);
        ASSERT_NE(r.screen.find("\x1b[?1049h"), std::string::npos) << "never took the terminal";
        ASSERT_NE(r.screen.find("\x1b[?2026h"), std::string::npos) << "no frame";
        r.signal(sig);
        const auto status = r.wait(3s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig);
        r.read(100ms);
        EXPECT_EQ(r.screen.substr(r.screen.size() - restore.size()), restore);
        EXPECT_TRUE(r.asfound());
        EXPECT_EQ(r.out, "") << "the frames went to standard output";
    }
}

TEST(terminal, ATerminalThatGoesAwayEndsTheProgramPromptlyByHup) {
    // The kernel signals only the session leader; the program must notice on its own.
    fxtest::ptyoptions o;
    o.underaleader = true;
    ptyrun r(SCORCHER_BIN, o);
    ASSERT_TRUE(r.started());
    r.read(500ms);
    ASSERT_NE(r.screen.find("\x1b[?2026h"), std::string::npos) << "no frame";
    r.hangup();
    const auto status = r.wait(2s);
    ASSERT_TRUE(status) << "still running after its terminal went away";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGHUP);
}

TEST(terminal, ATerminalThatTakesNoOutputNeverHoldsUpEsc) {
    ptyrun r(SCORCHER_BIN);
    ASSERT_TRUE(r.started());
    // Nobody reads the terminal: its buffer fills within the first frames.
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(r.wait(0ms, false)) << "it ended on its own";
    ASSERT_TRUE(r.type("\x1b"));
    const auto status = r.wait(3s, false);
    ASSERT_TRUE(status) << "Esc went unseen while the terminal was stuck";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(r.out.size(), 262u);
    EXPECT_TRUE(r.asfound());
}

// Given back, a terminal that is behind gets time to take the rest of the frame and the restore:
// one that catches up within a moment gets the last frame whole, not cut off and cancelled.
TEST(terminal, ATerminalThatCatchesUpSoonAfterEscGetsTheRestore) {
    ptyrun r(SCORCHER_BIN);
    ASSERT_TRUE(r.started());
    // Nobody reads the terminal: its buffer fills within the first frames.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(r.type("\x1b"));
    std::this_thread::sleep_for(200ms);
    const auto status = r.wait(5s);
    ASSERT_TRUE(status) << "Esc went unseen";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ASSERT_GE(r.screen.size(), restore.size());
    EXPECT_EQ(r.screen.substr(r.screen.size() - restore.size()), restore);
    EXPECT_EQ(r.screen.find('\x18'), std::string::npos) << "a frame cut off (cancelled)";
    EXPECT_TRUE(r.asfound());
}

// The frame loop must not start a frame while the terminal still has part of the last one to
// take: each synchronized update begins only after the previous one has ended.
TEST(terminal, ASlowTerminalGetsEveryFrameWholeBeforeTheNextBegins) {
    ptyrun r(SCORCHER_BIN);
    ASSERT_TRUE(r.started());
    // Far less than the frames need, so writes stall halfway through a frame.
    r.readslowly(2s, 512, 2ms);
    ASSERT_TRUE(fxtest::escends(r, "SCORCHER"));
    const std::string begin = "\x1b[?2026h", finish = "\x1b[?2026l";
    int whole = 0;
    bool open = false;
    for (size_t k = 0; (k = r.screen.find("\x1b[?2026", k)) != std::string::npos; ++k) {
        if (r.screen.compare(k, begin.size(), begin) == 0) {
            ASSERT_FALSE(open) << "a frame begins inside the unfinished one before, at byte " << k
                               << " of " << r.screen.size();
            open = true;
        } else if (r.screen.compare(k, finish.size(), finish) == 0) {
            whole += open;
            open = false;
        }
    }
    EXPECT_GE(whole, 3) << "too few frames to tell";
    EXPECT_EQ(r.screen.substr(r.screen.size() - restore.size()), restore);
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t k = 0; (k = s.find(what, k)) != std::string::npos; k += what.size())
        ++n;
    return n;
}

const std::string framestart = "\x1b[?2026h";

// The FX_STATS line's picture and rate ("terminal: truecolor, 70 pictures in 1.990 s, 34.673 per
// second"), or an empty picture when there is none.
struct statsline {
    std::string picture;
    double rate = 0;
};
statsline stats(const std::string& err) {
    statsline s;
    const size_t at = err.find("terminal: ");
    if (at == std::string::npos) return s;
    const size_t comma = err.find(',', at);
    s.picture = err.substr(at + 10, comma - at - 10);
    const size_t in = err.find(" s, ", comma);
    if (in != std::string::npos) s.rate = std::atof(err.c_str() + in + 4);
    return s;
}

// COLORTERM decides the cells' colour form, and truecolor goes out every second frame while 256
// colours go every frame: the form in the bytes and the rate the program reports agree.
TEST(terminal, TheColourDepthFollowsColortermAndSetsTheRate) {
    struct depthcase {
        const char* colorterm;
        const char *picture, *sgr; // as FX_STATS names it; what a colour looks like
        bool halfrate;
    };
    const depthcase cases[] = {
        {"COLORTERM=truecolor", "truecolor", "8;2;", true},
        {"COLORTERM=24bit", "truecolor", "8;2;", true},
        {"COLORTERM", "256 colours", "8;5;", false},
        {"COLORTERM=yes", "256 colours", "8;5;", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.colorterm);
        fxtest::ptyoptions o;
        o.env = {k.colorterm, "FX_STATS=1", "FX_TERMINAL=blocks"};
        ptyrun r(SCORCHER_BIN, o);
        ASSERT_TRUE(r.started());
        r.read(1500ms);
        ASSERT_TRUE(fxtest::escends(r, "SCORCHER"));
        const size_t first = r.screen.find(framestart);
        ASSERT_NE(first, std::string::npos) << "no frame";
        const std::string frames = r.screen.substr(first);
        EXPECT_NE(frames.find("\x1b[3" + std::string(k.sgr)), std::string::npos);
        const char* other = std::string(k.sgr) == "8;2;" ? "8;5;" : "8;2;";
        EXPECT_EQ(frames.find(std::string("\x1b[3") + other), std::string::npos);
        const statsline st = stats(r.err);
        EXPECT_EQ(st.picture, k.picture) << r.err;
        // 35.04 at most in truecolor; 70.09 in 256 colours, less only for frames skipped.
        if (k.halfrate)
            EXPECT_LE(st.rate, 36.0) << r.err;
        else
            EXPECT_GE(st.rate, 45.0) << r.err;
    }
}

// A resize fits the picture anew once: one whole redraw, then only what changes again.
TEST(terminal, AResizeRedrawsOnceNotEveryFrame) {
    ptyrun r(SCORCHER_BIN);
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 3; }, 5s));
    size_t mark = r.screen.size();
    r.resize(120, 40);
    ASSERT_TRUE(r.until([&] { return r.screen.find("\x1b[2J", mark) != std::string::npos; }, 3s))
        << "the resize was not redrawn";
    r.read(100ms);
    mark = r.screen.size();
    r.read(700ms);
    EXPECT_GE(count(r.screen.substr(mark), framestart), 5) << "frames stopped";
    EXPECT_EQ(r.screen.find("\x1b[2J", mark), std::string::npos) << "a whole redraw again";
    ASSERT_TRUE(fxtest::escends(r, "SCORCHER"));
}

// A terminal that shows images and answers the start-up queries it is sent, as xterm does, but
// whose window size carries no pixels (ptyrun's has none): the pixel size comes from its answer
// to the text area query alone. 640x480 pixels over 80x30 cells: 8x16 a cell.
struct answers {
    bool sixel, kitty;
};
void answerqueries(ptyrun& r, const answers& a) {
    ASSERT_TRUE(r.until([&] { return r.screen.find("\x1b[c") != std::string::npos; }, 5s))
        << "no device attributes asked for";
    std::string reply;
    if (a.kitty && r.screen.find("\x1b_Gi=31,") != std::string::npos)
        reply += "\x1b_Gi=31;OK\x1b\\";
    if (r.screen.find("\x1b[?1;1;0S") != std::string::npos) reply += "\x1b[?1;0;256S";
    if (r.screen.find("\x1b[14t") != std::string::npos) reply += "\x1b[4;480;640t";
    reply += a.sixel ? "\x1b[?63;1;4c" : "\x1b[?62;c";
    ASSERT_TRUE(r.type(reply));
}

fxtest::ptyoptions imageterminal() {
    fxtest::ptyoptions o;
    o.cols = 80;
    o.rows = 30;
    o.env = {"TMUX", "STY", "TERM=xterm", "KITTY_WINDOW_ID", "FX_TERMINAL"};
    return o;
}

TEST(terminal, ThePixelSizeFromTheAnswerPlacesTheImages) {
    {
        SCOPED_TRACE("sixel");
        ptyrun r(SCORCHER_BIN, imageterminal());
        ASSERT_TRUE(r.started());
        answerqueries(r, {true, false});
        // 640 x 464 (the last row kept free) holds 320x240 at scale 1, from pixel 160, 112:
        // cells 20..59 by 7..21.
        const std::string image = "\x1b[8;21H\x1bP0;0;0q\"1;1;320;240#";
        EXPECT_TRUE(r.until([&] { return r.screen.find(image) != std::string::npos; }, 5s))
            << ::testing::PrintToString(r.screen.substr(0, 300));
        ASSERT_TRUE(fxtest::escends(r, "SCORCHER"));
    }
    {
        // Not kitty itself: each change is a whole new image, never an edit in place.
        SCOPED_TRACE("kitty protocol");
        ptyrun r(SCORCHER_BIN, imageterminal());
        ASSERT_TRUE(r.started());
        answerqueries(r, {false, true});
        EXPECT_TRUE(r.until([&] { return count(r.screen, "\x1b_Ga=T,") >= 3; }, 5s));
        // 640x480 at scale 2, the whole screen: the frame scaled over all 80x30 cells.
        EXPECT_NE(r.screen.find(",X=0,Y=0,c=80,r=30,"), std::string::npos)
            << r.screen.substr(0, 300);
        EXPECT_EQ(r.screen.find("a=f,"), std::string::npos) << "an edit in place";
        ASSERT_TRUE(fxtest::escends(r, "SCORCHER"));
    }
}

// kitty's images stay on the screen past the restore: given back, the terminal gets both ids
// deleted before the restore.
TEST(terminal, KittyImagesAreDeletedWhenTheTerminalIsGivenBack) {
    fxtest::ptyoptions o = imageterminal();
    o.env.back() = "FX_TERMINAL=kitty";
    ptyrun r(SCORCHER_BIN, o);
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.until([&] { return count(r.screen, "\x1b_Ga=") >= 4; }, 5s));
    ASSERT_TRUE(fxtest::escends(r, "SCORCHER"));
    const auto rm = terminal::kittyencoder::remove();
    const std::string end =
        std::string(reinterpret_cast<const char*>(rm.data()), rm.size()) + restore;
    ASSERT_GE(r.screen.size(), end.size());
    EXPECT_EQ(r.screen.substr(r.screen.size() - end.size()), end);
}

// After Esc the terminal is given back and the banner written; stopped and continued while that
// write waits (standard output a full FIFO), the program must leave the terminal alone.
TEST(terminal, ContinuedDuringTheBannerItLeavesTheTerminalAlone) {
    const std::string fifo = ::testing::TempDir() + "fxbanner-" + std::to_string(getpid());
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        const int stuff = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(stuff, 0);
        const std::string block(4096, 'x');
        while (write(stuff, block.data(), block.size()) > 0) {
        }
        close(stuff);
    }
    fxtest::ptyoptions o;
    o.asajob = true;
    o.stdoutpath = fifo;
    ptyrun r(SCORCHER_BIN, o);
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
    ASSERT_TRUE(r.type("\x1b"));
    ASSERT_TRUE(r.until([&] { return r.screen.ends_with(restore); }, 5s)) << "not given back";
    r.read(200ms);
    ASSERT_TRUE(r.running()) << "the banner's write did not wait";
    r.signal(SIGTSTP);
    ASSERT_TRUE(r.until([&] { return r.stopped(); }, 5s)) << "it did not stop";
    r.putback();
    const size_t mark = r.screen.size();
    r.signal(SIGCONT);
    r.read(300ms);
    // Now let the banner through.
    char buf[65536];
    std::optional<int> status;
    for (auto end = clk::now() + 5s; !status && clk::now() < end;) {
        while (read(reader, buf, sizeof buf) > 0) {
        }
        status = r.wait(20ms);
    }
    close(reader);
    unlink(fifo.c_str());
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(r.screen.substr(mark), "") << "the terminal taken again after the continue";
    EXPECT_TRUE(r.asfound());
}

} // namespace
