// The picture as real pixels in real terminals: each program in Debian's xterm started as a
// VT340 with 256 colour registers and in kitty (on Mesa's software GL), both under a private
// Xvfb. The picture each chose is what its FX_STATS line names, and screenshots show it drawn as
// pixels; Esc ends it with 0, the banner and the terminal as it was. And a terminal that answers
// no query gets half blocks at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "programs.h"
#include "ptyrun.h"
#include "termwindow.h"
#include "waitfor.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using fxtest::image;

// What the screenshot shows of the picture: its coloured pixels (the fire's reds and yellows, the
// stars' blues; the terminal's own text is grey) and the runs of one colour along rows.
struct look {
    int lit = 0, minx = 1 << 30, maxx = -1;
    int shortruns = 0; // runs of one colour at most 3 pixels long between coloured pixels
    int midlit = 0;    // coloured pixels in the middle fifth of the lit extent
};

bool coloured(const frame::rgb& c) {
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    return hi > 50 && hi - lo > 30;
}

look survey(const image& im) {
    look v;
    for (int y = 0; y < im.h; ++y) {
        int run = 0;
        for (int x = 0; x < im.w; ++x) {
            const frame::rgb c = im.at(x, y);
            if (!coloured(c)) {
                run = 0;
                continue;
            }
            ++v.lit;
            v.minx = std::min(v.minx, x);
            v.maxx = std::max(v.maxx, x);
            if (x + 1 < im.w && !(im.at(x + 1, y) == c)) {
                if (run + 1 <= 3 && x > 0 && coloured(im.at(x - 1, y)) && coloured(im.at(x + 1, y)))
                    ++v.shortruns;
                run = 0;
            } else {
                ++run;
            }
        }
    }
    if (v.maxx > v.minx) {
        const int w = v.maxx - v.minx, a = v.minx + 2 * w / 5, b = v.minx + 3 * w / 5;
        for (int y = 0; y < im.h; ++y)
            for (int x = a; x < b; ++x)
                v.midlit += coloured(im.at(x, y));
    }
    return v;
}

// A program in a terminal window under a private X server, started through the shared script
// with FX_STATS=1, so that its last line on standard error names the picture it chose.
struct interminal {
    fxtest::xvfb x;
    fxtest::termscript script;
    fxtest::child term;
    bool up = false;

    interminal(const std::string& terminal, const std::vector<std::string>& args,
               const char* program, const std::vector<std::string>& env)
        : script("graphics", std::string("FX_DISPLAY=terminal FX_STATS=1 ") + program) {
        if (!x.start()) return;
        fxtest::procoptions o;
        o.args = args;
        o.args.insert(o.args.end(), {"-e", "sh", script.path()});
        o.env = env;
        o.env.push_back("COLORTERM");
        o.env.push_back("TMUX");
        term = x.run(terminal, o);
        up = term.started();
    }
    ~interminal() { term.stop(); }

    // The screenshot once the picture is there (coloured pixels in plenty), or the last one.
    image picture() {
        image im;
        fxtest::waitfor(
            [&] {
                im = x.screenshot("picture");
                return survey(im).lit > 5000;
            },
            15s, 250ms);
        return im;
    }

    // Esc, typed once the pointer is over the window (no window manager: focus follows it).
    void escape(int cx, int cy) {
        x.shell("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) +
                " key Escape");
    }
};

// The graphics terminals, each with what the program must choose in it. xterm's 80x30 cells
// of its 6x13 font are 480x390 pixels, where the picture is 320x240 at scale 1: one picture
// column is one screen column, so runs of a single pixel show it is drawn as pixels (half
// blocks give runs of whole 6-pixel cells). kitty starts on Mesa's software GL; its cells are
// its font's, so the scale is whatever fits: some multiple of 320 pixels, changing colour at
// that step, well within a cell.
struct terminalcase {
    const char* name;
    const char* terminal;
    std::vector<std::string> args, env;
    const char* picture; // as FX_STATS names it
    int cx, cy;          // a point inside the window, for the pointer
    bool scale1;         // the picture is 320 pixels wide
    bool softgl;         // draws through OpenGL, which a machine may lack: then shows nothing
};

TEST(graphics, EachProgramInEachGraphicsTerminalChoosesPixels) {
    if (!fxtest::onpath("Xvfb") || !fxtest::onpath("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool";
    const terminalcase cases[] = {
        {"xterm as a VT340 with 256 colour registers",
         "xterm",
         {"-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
          "XTerm*numColorRegisters: 256", "-geometry", "80x30+0+0"},
         {},
         "sixel",
         240,
         195,
         true,
         false},
        {"kitty",
         "kitty",
         {"--config", "NONE", "-o", "remember_window_size=no"},
         {"LIBGL_ALWAYS_SOFTWARE=1"},
         "kitty",
         200,
         200,
         false,
         true},
    };
    for (const auto& c : cases) {
        if (!fxtest::onpath(c.terminal)) {
            std::printf("%s not installed: not tried\n", c.terminal);
            continue;
        }
        for (const auto& p : fxtest::programs) {
            SCOPED_TRACE(std::string(c.name) + ": " + p.name);
            interminal t(c.terminal, c.args, p.path, c.env);
            ASSERT_TRUE(t.up);
            const look v = survey(t.picture());
            if (v.lit == 0 && c.softgl && !t.script.started()) {
                std::printf("%s did not start here (no usable OpenGL?)\n", c.terminal);
                continue;
            }
            ASSERT_TRUE(t.script.escends([&] { t.escape(c.cx, c.cy); }, p.title));
            const std::string err = t.script.err();
            EXPECT_EQ(err.rfind(std::string("terminal: ") + c.picture + ", ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            // The main screen is back: no picture left on it.
            EXPECT_TRUE(fxtest::waitfor([&] { return survey(t.x.screenshot("after")).lit < 50; },
                                        5s, 250ms));
            if (v.lit == 0 && c.softgl) {
                std::printf("%s showed nothing here (no usable OpenGL?)\n", c.terminal);
                continue;
            }
            EXPECT_GT(v.lit, 5000);
            EXPECT_GT(v.shortruns, 300) << "colours change within a cell";
            if (c.scale1) {
                EXPECT_LE(v.maxx - v.minx + 1, 320) << "the picture is 320 pixels wide at scale 1";
            }
            if (std::string(p.name) == "scorcher") {
                if (c.scale1) {
                    EXPECT_GT(v.maxx - v.minx, 300) << "both walls burn";
                }
                EXPECT_EQ(v.midlit, 0) << "the middle band is black";
            }
        }
    }
}

// A terminal that answers nothing: the queries go out, and half blocks follow by the timeout.
TEST(graphics, ASilentTerminalGetsHalfBlocksAtOnce) {
    fxtest::ptyoptions o;
    o.env = {"TMUX", "STY", "TERM=xterm", "FX_TERMINAL"};
    o.answersstatus = false;
    const auto start = std::chrono::steady_clock::now();
    fxtest::ptyrun r(SCORCHER_BIN, o);
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.until([&] { return r.screen.find("\x1b[?2026h") != std::string::npos; }, 5s));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const size_t asked = r.screen.find("\x1b[c");
    ASSERT_NE(asked, std::string::npos) << "the device attributes were asked for";
    EXPECT_LT(asked, r.screen.find("\x1b[?2026h")) << "asked before the first frame";
    EXPECT_EQ(r.screen.find("\x1bP"), std::string::npos) << "no sixel image";
    EXPECT_EQ(r.screen.find("\x1b_Ga=T"), std::string::npos) << "no kitty image";
    std::printf("half blocks %lld ms after start\n", static_cast<long long>(ms));
    EXPECT_TRUE(fxtest::escends(r, "SCORCHER"));
}

TEST(graphics, TheOverrideIsCheckedAndObeyedEvenInTmux) {
    struct overridecase {
        const char* value;
        const char* sent; // the start of what the first frame must hold, or null for an error
    };
    const overridecase cases[] = {
        {"FX_TERMINAL=sixel", "\x1bP0;0;0q"},
        {"FX_TERMINAL=kitty", "\x1b_Ga=T"},
        {"FX_TERMINAL=blocks", "\x1b[?2026h"},
        {"FX_TERMINAL=ascii", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        fxtest::ptyoptions o;
        o.env = {k.value, "TMUX=/tmp/nosuch,1,0"};
        fxtest::ptyrun r(SCORCHER_BIN, o);
        ASSERT_TRUE(r.started());
        if (!k.sent) {
            const auto status = r.wait(5s);
            ASSERT_TRUE(status.has_value());
            // Refused with the other bad test variables, before the terminal is touched.
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
            EXPECT_NE((r.out + r.err).find("FX_TERMINAL must be"), std::string::npos) << r.out;
            EXPECT_EQ(r.screen, "");
            continue;
        }
        EXPECT_TRUE(r.until([&] { return r.screen.find(k.sent) != std::string::npos; }, 5s));
        EXPECT_EQ(r.screen.find("\x1b[c"), std::string::npos) << "told, it asks nothing";
        EXPECT_TRUE(fxtest::escends(r, "SCORCHER"));
    }
}

} // namespace
