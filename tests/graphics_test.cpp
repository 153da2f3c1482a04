// The picture as real pixels in real terminals: each program in Debian's xterm started as a
// VT340 with 256 colour registers (sixel) and in kitty (its graphics protocol, on Mesa's software
// GL), both under a private Xvfb, checked from screenshots; Esc ends it with 0 and the terminal
// as it was. And a terminal that answers no query gets half blocks at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "ptyrun.h"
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

// A program in a terminal window: the window runs a script that keeps the terminal's settings
// before and after, the program's exit status, and then waits.
struct interminal {
    fxtest::xvfb x;
    std::string dir;
    fxtest::child term;
    bool up = false;

    interminal(const std::string& terminal, const std::vector<std::string>& args,
               const char* program, const std::vector<std::string>& env = {}) {
        char tmpl[] = "/tmp/fxgraphicsXXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/run.sh")
            << "stty -g > " << dir << "/before\n"
            << "FX_DISPLAY=terminal " << program << " > " << dir << "/out 2> " << dir << "/err\n"
            << "echo $? > " << dir << "/rc.tmp\n"
            << "stty -g > " << dir << "/after\n"
            << "mv " << dir << "/rc.tmp " << dir << "/rc\nsleep 60\n";
        if (!x.start()) return;
        fxtest::procoptions o;
        o.args = args;
        o.args.insert(o.args.end(), {"-e", "sh", dir + "/run.sh"});
        o.env = env;
        o.env.push_back("COLORTERM");
        o.env.push_back("TMUX");
        term = x.run(terminal, o);
        up = term.started();
    }
    ~interminal() {
        term.stop();
        std::system(("rm -rf " + dir).c_str());
    }

    // The screenshot once the picture is there (coloured pixels in plenty), or the last one.
    image picture() {
        image im;
        for (int k = 0; k < 60; ++k) {
            std::this_thread::sleep_for(250ms);
            im = x.screenshot("picture");
            if (survey(im).lit > 5000) break;
        }
        return im;
    }

    // Esc, typed with the pointer over the window (no window manager: focus follows it).
    void escape(int cx, int cy) {
        x.shell("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
                " sleep 0.2 key Escape");
    }
    bool ended() {
        for (int k = 0; k < 100; ++k) {
            if (!fxtest::slurp(dir + "/rc").empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

void checkend(interminal& t, int cx, int cy) {
    t.escape(cx, cy);
    ASSERT_TRUE(t.ended()) << "Esc did not end it";
    EXPECT_EQ(fxtest::slurp(t.dir + "/rc"), "0\n");
    EXPECT_EQ(fxtest::slurp(t.dir + "/out").size(), 262u) << "the banner alone";
    EXPECT_EQ(fxtest::slurp(t.dir + "/err"), "");
    const std::string before = fxtest::slurp(t.dir + "/before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(fxtest::slurp(t.dir + "/after"), before) << "the terminal settings changed";
    // The main screen is back: no picture left on it.
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(survey(t.x.screenshot("after")).lit, 50);
}

struct programcase {
    const char* name;
    const char* path;
};
const programcase programs[] = {{"scorcher", SCORCHER_BIN}, {"novaflux", NOVAFLUX_BIN}};

// 80x30 cells of xterm's 6x13 font: 480x390 pixels, where the picture is 320x240 at scale 1, so
// one picture column is one screen column: runs of a single pixel show it is drawn as pixels
// (half blocks give runs of whole 6-pixel cells).
TEST(graphics, EachProgramInXtermAsAVt340DrawsSixelPixels) {
    if (!fxtest::onpath("xterm") || !fxtest::onpath("Xvfb") || !fxtest::onpath("xdotool"))
        GTEST_SKIP() << "needs xterm, Xvfb and xdotool";
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        interminal t("xterm",
                     {"-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                      "XTerm*numColorRegisters: 256", "-geometry", "80x30+0+0"},
                     p.path);
        ASSERT_TRUE(t.up);
        const look v = survey(t.picture());
        EXPECT_GT(v.lit, 5000);
        EXPECT_LE(v.maxx - v.minx + 1, 320) << "the picture is 320 pixels wide at scale 1";
        EXPECT_GT(v.shortruns, 300) << "colours change within a cell";
        if (std::string(p.name) == "scorcher") {
            EXPECT_GT(v.maxx - v.minx, 300) << "both walls burn";
            EXPECT_EQ(v.midlit, 0) << "the middle band is black";
        }
        checkend(t, 240, 195);
    }
}

// kitty starts under Xvfb on Mesa's software GL; its window's cells are its font's, so the
// scale is whatever fits: the picture is some multiple of 320 pixels wide and changes colour
// at that step, well within a cell.
TEST(graphics, EachProgramInKittyDrawsImagePixels) {
    if (!fxtest::onpath("kitty") || !fxtest::onpath("Xvfb") || !fxtest::onpath("xdotool"))
        GTEST_SKIP() << "needs kitty, Xvfb and xdotool";
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        interminal t("kitty", {"--config", "NONE", "-o", "remember_window_size=no"}, p.path,
                     {"LIBGL_ALWAYS_SOFTWARE=1"});
        ASSERT_TRUE(t.up);
        const look v = survey(t.picture());
        if (v.lit == 0) GTEST_SKIP() << "kitty showed nothing here (no usable OpenGL?)";
        EXPECT_GT(v.lit, 5000);
        EXPECT_GT(v.shortruns, 300) << "colours change within a cell";
        if (std::string(p.name) == "scorcher") {
            EXPECT_EQ(v.midlit, 0) << "the middle band is black";
        }
        checkend(t, 200, 200);
    }
}

// A terminal that answers nothing: the queries go out, and half blocks follow by the timeout.
TEST(graphics, ASilentTerminalGetsHalfBlocksAtOnce) {
    fxtest::ptyoptions o;
    o.env = {"TMUX", "STY", "TERM=xterm", "FX_TERMINAL"};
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
    r.type("\x1b");
    const auto status = r.wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(graphics, TheOverrideIsCheckedAndObeyedEvenInTmux) {
    struct overridecase {
        const char* value;
        const char* sent; // the start of what the first frame must hold, or null for an error
    };
    const overridecase cases[] = {
        {"FX_TERMINAL=sixel", "\x1bP0;1;0q"},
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
        r.type("\x1b");
        const auto status = r.wait(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

} // namespace
