// The window display: the 4:3 fit, the index-to-pixel conversion and the DAC picture as pure
// code, then the real programs on a bare X server (Xvfb): what the screen shows, Esc, the window
// manager's close request, Alt+Enter, signals, and the fall-back to the terminal when DISPLAY
// names no server.
#ifdef FX_HAVE_WINDOW

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "files.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "picture.h"
#include "proc.h"
#include "programs.h"
#include "ptyrun.h"
#include "waitfor.h"
#include "window/dacpicture.h"
#include "window/winpicture.h"
#include "xvfb.h"
#include "xwindow.h"

namespace frame {
void PrintTo(const rect& r, std::ostream* os) {
    *os << r.w << "x" << r.h << " at " << r.x << "," << r.y;
}
} // namespace frame

namespace {

using namespace std::chrono_literals;
using window::winrect;

// ---- the pure parts

TEST(winpicture, FitIsTheLargestCentred4To3AndTheBarsTileTheRest) {
    constexpr int any = 1 << 30; // no bound
    struct fitcase {
        int w, h, maxw, maxh;
        winrect pic;
    };
    const fitcase cases[] = {
        {1280, 1024, any, any, {0, 32, 1280, 960}}, // taller than 4:3: bars top and bottom
        {960, 720, any, any, {0, 0, 960, 720}},     // exactly 4:3: no bars
        {1920, 1080, any, any, {240, 0, 1440, 1080}},
        {1366, 768, any, any, {171, 0, 1024, 768}},
        {1366, 767, any, any, {171, 0, 1023, 767}}, // 767 * 4/3 = 1022.67 rounds up
        {1001, 750, any, any, {0, 0, 1000, 750}},   // one spare column: the picture keeps its shape
        {800, 1000, any, any, {0, 200, 800, 600}},
        {641, 481, any, any, {0, 0, 641, 481}}, // 641 * 3/4 = 480.75 rounds to 481: fills it
        {1, 1, any, any, {0, 0, 1, 1}},
        {1280, 1024, 1280, 1024, {0, 32, 1280, 960}}, // within the bound: the plain fit
        // Beyond the bound: the bound's fit, centred, with bars on all four sides.
        {900, 700, 320, 240, {290, 230, 320, 240}},
        {1000, 500, 400, 400, {300, 100, 400, 300}},
        {30, 1000, 640, 480, {0, 488, 30, 23}}, // only the height is held
        {32767, 32767, 4096, 3072, {14335, 14847, 4096, 3072}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " within " +
                     std::to_string(c.maxw) + "x" + std::to_string(c.maxh));
        const winrect pic = window::fitbounded(c.w, c.h, c.maxw, c.maxh);
        EXPECT_EQ(pic, c.pic);
        if (c.maxw == any) {
            EXPECT_EQ(pic, window::fitwindow(c.w, c.h));
        }
        winrect parts[5] = {pic};
        const int n = 1 + window::barsaround(c.w, c.h, pic, parts + 1);
        // Every output pixel lies in exactly one of picture and bars: each part inside the
        // output, none empty, no two overlapping, and their areas add up to the output's.
        int64_t area = 0;
        for (int k = 0; k < n; ++k) {
            const winrect r = parts[k];
            EXPECT_TRUE(r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= c.w &&
                        r.y + r.h <= c.h)
                << "part " << k;
            area += int64_t{r.w} * r.h;
            for (int j = 0; j < k; ++j) {
                const winrect q = parts[j];
                EXPECT_FALSE(r.x < q.x + q.w && q.x < r.x + r.w && r.y < q.y + q.h &&
                             q.y < r.y + r.h)
                    << "parts " << j << " and " << k << " overlap";
            }
        }
        EXPECT_EQ(area, int64_t{c.w} * c.h);
    }
}

// Red, green and blue all differ in every entry, so a swapped or shifted channel shows.
frame::rawpalette asymmetric() {
    frame::rawpalette p{};
    for (int i = 0; i < 256; ++i)
        p[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7 + 3) & 63),
                static_cast<uint8_t>(63 - (i & 63))};
    return p;
}

TEST(winpicture, LookupPacksEachChannelIntoItsOwnBitsThroughTheDac) {
    const frame::rawpalette pal = asymmetric();
    // Entries 0: (0,3,63), 1: (1,10,62), 63: (63,60,0), 64: (64,3,63), 255: (255,60,0).
    const int entries[] = {0, 1, 63, 64, 255};
    struct layoutcase {
        const char* name;
        window::pixellayout layout;
        uint32_t pixel[std::size(entries)];
    };
    const layoutcase cases[] = {
        // dac8: 1 -> 4, 3 -> 12, 10 -> 40, 60 -> 243, 62 -> 251, 63 -> 255; of 64 and 255 only
        // the low 6 bits count (0 and 63).
        {"RGB888",
         {4, 0xff0000, 0xff00, 0xff, 0},
         {0x000cff, 0x0428fb, 0xfff300, 0x000cff, 0xfff300}},
        {"ABGR8888",
         {4, 0xff, 0xff00, 0xff0000, 0xff000000},
         {0xffff0c00, 0xfffb2804, 0xff00f3ff, 0xffff0c00, 0xff00f3ff}},
        // 5-6-5: each 8-bit value rounded to its width, e.g. 40 -> 10 of 63, 251 -> 31 of 31.
        {"RGB565",
         {2, 0xf800, 0x07e0, 0x001f, 0},
         {(0u << 11) | (3u << 5) | 31u, (0u << 11) | (10u << 5) | 31u,
          (31u << 11) | (60u << 5) | 0u, (0u << 11) | (3u << 5) | 31u,
          (31u << 11) | (60u << 5) | 0u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint32_t, 256> lut{};
        window::buildlut(pal, c.layout, lut);
        for (size_t k = 0; k < std::size(entries); ++k)
            EXPECT_EQ(lut[entries[k]], c.pixel[k]) << "entry " << entries[k];
    }
    // Entry 64 as both ramps send it: 64 in every component is black.
    frame::rawpalette ramp{};
    ramp[64] = {64, 64, 64};
    std::array<uint32_t, 256> lut{};
    window::buildlut(ramp, {4, 0xff0000, 0xff00, 0xff, 0}, lut);
    EXPECT_EQ(lut[64], 0u);
}

TEST(winpicture, ConversionShowsEachIndexWhereNearestScalingPutsIt) {
    std::array<uint8_t, frame::screensize> frame{};
    uint32_t s = 12345;
    for (auto& b : frame) {
        s = s * 1103515245u + 12345u;
        b = static_cast<uint8_t>(s >> 24);
    }
    std::array<uint32_t, 256> lut{};
    for (int i = 0; i < 256; ++i)
        lut[i] = 0x01000193u * static_cast<uint32_t>(i + 1);
    struct sizecase {
        int w, h, bytes;
    };
    const sizecase cases[] = {
        {320, 200, 4},  // a GPU's texture: one pixel per index
        {1280, 960, 4}, // 1280x1024 full screen: 4x, rows 4 or 5 tall
        {1000, 750, 4}, // a resized window: uneven columns and rows
        {960, 720, 2},  // 16-bit pixels
        {7, 3, 4},      // smaller than the frame: indices are skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" +
                     std::to_string(c.bytes));
        const int pitch = c.w * c.bytes + 12; // row padding, which must stay untouched
        std::vector<uint8_t> px(static_cast<size_t>(pitch) * c.h + 16, 0xa5);
        window::convertframe(frame.data(), lut, c.bytes, px.data(), pitch, c.w, c.h);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            const uint8_t* row = px.data() + static_cast<size_t>(y) * pitch;
            for (int x = 0; x < c.w; ++x) {
                const uint32_t want = lut[frame[(y * 200 / c.h) * 320 + x * 320 / c.w]];
                uint32_t got = 0;
                if (c.bytes == 4) {
                    std::memcpy(&got, row + x * 4, 4);
                } else {
                    uint16_t g16 = 0;
                    std::memcpy(&g16, row + x * 2, 2);
                    got = g16;
                }
                const uint32_t mask = c.bytes == 4 ? 0xffffffffu : 0xffffu;
                wrong += got != (want & mask);
            }
            for (int k = c.w * c.bytes; k < pitch; ++k)
                wrong += row[k] != 0xa5;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(dacpicture, APaletteChangeIsStaleUntilTheNextConversionShowsIt) {
    std::array<uint8_t, frame::screensize> frame{};
    frame.fill(5);
    const window::pixellayout rgb888{4, 0xff0000, 0xff00, 0xff, 0};
    std::vector<uint32_t> px(frame::screensize);
    auto shows = [&](uint32_t want) {
        return std::count(px.begin(), px.end(), want) == static_cast<long>(px.size());
    };
    window::dacpicture dac;
    dac.keep(frame.data());
    dac.convert(rgb888, px.data(), frame::cols * 4, frame::cols, frame::rows);
    EXPECT_TRUE(shows(0)) << "entries never set are black";
    EXPECT_FALSE(dac.stale());
    dac.setrgb(5, 63, 0, 32);
    EXPECT_TRUE(dac.stale()) << "the screen shows the old colour until it is drawn again";
    dac.convert(rgb888, px.data(), frame::cols * 4, frame::cols, frame::rows);
    EXPECT_TRUE(shows(0xff0082));
    EXPECT_FALSE(dac.stale()) << "drawn with the new colour, yet redrawn at every retrace";
    // A mode set clears video memory: index 0 everywhere, still black.
    dac.clear();
    EXPECT_TRUE(dac.stale());
    dac.convert(rgb888, px.data(), frame::cols * 4, frame::cols, frame::rows);
    EXPECT_TRUE(shows(0));
}

// ---- the programs on a bare X server

using fxtest::image;
using fxtest::look;
using fxtest::survey;

// The bare server's screen.
constexpr int screenw = 1280, screenh = 1024;

// What the whole screen must show for SCORCHER: 320x200 at 4:3 in 1280x1024 is 1280x960 with 32
// rows of black above and below. Sparks fall on rows 5..194, so a picture stretched to the full
// height, or not centred, puts fire into the bars or leaves its ends short of rows 80 and 944.
// Every colour is one of the fire ramp's, as the DAC shows it: a swapped channel or a wrong
// conversion gives colours outside it.
std::string fullscreenfire(const image& im) {
    if (im.w != screenw || im.h != screenh) return "not the whole screen";
    std::string bad = fxtest::firefills(im, window::fitwindow(screenw, screenh));
    // Both walls burn, right to the screen's edges (4 pixels a column).
    const survey all = look(im, {0, 0, screenw, screenh});
    if (look(im, {0, 32, 99 * 4, 960}).lit <= 20000 ||
        look(im, {220 * 4, 32, 100 * 4, 960}).lit <= 20000)
        bad += "a wall is missing; ";
    if (all.minx > 16 || all.maxx < screenw - 17) bad += "short of the screen's edges; ";
    if (all.colours.size() <= 20) bad += "a fire has many shades; ";
    return bad;
}

// The same for NOVAFLUX: a black field with a dim haze of trails, and bright stars (60 of 3x3
// cells, 12x14 pixels).
std::string starfield(const image& im) {
    if (im.w != screenw || im.h != screenh) return "not the whole screen";
    std::string bad = fxtest::starsfill(im, window::fitwindow(screenw, screenh));
    long dark = 0, bright = 0;
    for (size_t k = 0; k < im.rgb.size(); k += 3) {
        dark += im.rgb[k + 2] <= 64; // palette index 16 or below
        bright += im.rgb[k + 2] >= 200;
    }
    const long pixels = long{screenw} * screenh;
    if (pixels - look(im, {0, 0, screenw, screenh}).lit <= pixels * 4 / 10 ||
        dark <= pixels * 7 / 10)
        bad += "not a black field; ";
    if (bright <= 60 * 12 * 14 / 4) bad += "too few bright stars; ";
    return bad;
}

// The 960x720 window (exactly 4:3) is all picture: fire near its left and right edges.
std::string windowedfire(const image& im) {
    if (im.w != 960 || im.h != 720) return "the window is not 960x720";
    std::string bad = fxtest::firefills(im, {0, 0, 960, 720});
    const survey all = look(im, {0, 0, 960, 720});
    if (all.minx > 12 || all.maxx < 960 - 13) bad += "short of the window's edges";
    return bad;
}

// Windows come and go while a test looks (SDL's hidden probe window, say): a request about one
// that has just gone is no failure, where Xlib's default handler would end the test program and
// leave its server and programs behind.
int ignorevanished(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    char text[256] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    ADD_FAILURE() << "X error: " << text << " (request " << int{e->request_code} << ")";
    return 0;
}

class xvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fxtest::onpath("Xvfb") || !fxtest::onpath("xdotool") || !fxtest::onpath("import"))
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import (scripts/deps.sh test)";
        ASSERT_TRUE(server.start(screenw, screenh)) << "Xvfb did not start";
        display = server.display();
        XSetErrorHandler(ignorevanished);
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr);
    }
    // The programs a test started have gone with it; the server goes with the fixture.
    void TearDown() override {
        if (x) XCloseDisplay(x);
        x = nullptr;
    }

    fxtest::child start(const char* bin, std::vector<std::string> env = {}, bool stuffed = false) {
        fxtest::procoptions o;
        o.env = std::move(env);
        o.stuffed = stuffed;
        return server.run(bin, o);
    }

    // The viewable top-level window with this title, waiting for it up to the timeout; 0 if none.
    Window findwindow(const char* title, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            Window root = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            Window found = 0;
            if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &kids, &n)) {
                for (unsigned k = 0; k < n && !found; ++k) {
                    char* name = nullptr;
                    XWindowAttributes a{};
                    if (XFetchName(x, kids[k], &name) && name) {
                        if (std::strcmp(name, title) == 0 && XGetWindowAttributes(x, kids[k], &a) &&
                            a.map_state == IsViewable)
                            found = kids[k];
                        XFree(name);
                    }
                }
                if (kids) XFree(kids);
            }
            if (found) return found;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }

    winrect geometry(Window w) { return fxtest::geometry(x, w); }

    // Waits until the window has this geometry (a window manager's request takes a moment).
    bool becomes(Window w, winrect want) {
        return fxtest::waitfor([&] { return geometry(w) == want; }, 5s);
    }

    void xdotool(const std::string& args) {
        ASSERT_EQ(server.shell("xdotool " + args), 0) << "xdotool " << args;
    }

    // Screenshots of the window (0: the screen) until check passes: "" then, else the last
    // complaint.
    std::string until(Window what, const fxtest::picturecheck& check, const std::string& tag = "") {
        return fxtest::until(server, what, check, tag);
    }
    // Until the first flames show on the whole screen: the program is past its start-up, in
    // its animation.
    void untilburning() {
        EXPECT_EQ(until(0,
                        [](const image& im) -> std::string {
                            const survey all = look(im, {0, 0, im.w, im.h});
                            if (!all.lit) return "no fire";
                            return fxtest::outside(all.colours, fxtest::fireramp());
                        }),
                  "");
    }

    static void expectbanner(const fxtest::procresult& c, const char* title) {
        EXPECT_TRUE(c.exited);
        EXPECT_EQ(c.code, 0) << c.err;
        EXPECT_EQ(c.out, fxtest::banner(title)) << c.err;
    }

    fxtest::xvfb server;
    std::string display;
    Display* x = nullptr;
};

// Both ways of drawing: the one chosen here (SDL's software renderer; the conversion scales)
// and the one a GPU gets (a 320x200 texture that GL scales), forced through SDL's own variable.
TEST_F(xvfb, ScorcherFillsTheScreenWithTwoBurningWallsAndEndsOnEsc) {
    struct renderer {
        const char* name;
        std::vector<std::string> env;
    };
    const renderer renderers[] = {{"chosen", {}}, {"GL", {"SDL_RENDER_DRIVER=opengl"}}};
    for (const auto& r : renderers) {
        SCOPED_TRACE(r.name);
        fxtest::child c = start(SCORCHER_BIN, r.env);
        const Window w = findwindow("SCORCHER");
        ASSERT_NE(w, 0u) << "no window titled SCORCHER";
        EXPECT_EQ(geometry(w), (winrect{0, 0, screenw, screenh})) << "does not cover the screen";
        EXPECT_EQ(until(0, fullscreenfire, r.name), "");
        xdotool("key Escape");
        expectbanner(c.finish(), "SCORCHER");
    }
}

TEST_F(xvfb, NovafluxShowsStarsOnBlackAndEndsOnEsc) {
    fxtest::child c = start(NOVAFLUX_BIN);
    ASSERT_NE(findwindow("NOVAFLUX"), 0u);
    EXPECT_EQ(until(0, starfield), "");
    xdotool("key Escape");
    expectbanner(c.finish(), "NOVAFLUX");
}

TEST_F(xvfb, WindowManagersCloseRequestEndsLikeEscWithTheWindowGoneBeforeTheBanner) {
    // Standard output starts full: the banner's first write blocks, so the program is still
    // alive, held just after giving the display back.
    fxtest::child c = start(SCORCHER_BIN, {}, true);
    const Window w = findwindow("SCORCHER");
    ASSERT_NE(w, 0u);
    untilburning();
    fxtest::sendclose(x, w);
    bool gone = false;
    for (int k = 0; k < 100 && !gone; ++k) {
        std::this_thread::sleep_for(50ms);
        gone = findwindow("SCORCHER", 0ms) == 0;
    }
    EXPECT_TRUE(gone) << "the window stays up while the banner is written";
    EXPECT_TRUE(c.running()) << "ended before writing the banner";
    expectbanner(c.finish(), "SCORCHER");
}

TEST_F(xvfb, AltEnterTogglesA960x720WindowAndBack) {
    fxtest::child c = start(SCORCHER_BIN);
    const Window w = findwindow("SCORCHER");
    ASSERT_NE(w, 0u);
    xdotool("key alt+Return");
    EXPECT_TRUE(becomes(w, {(screenw - 960) / 2, (screenh - 720) / 2, 960, 720}))
        << geometry(w).w << "x" << geometry(w).h;
    EXPECT_EQ(until(w, windowedfire), "");
    xdotool("key alt+Return");
    EXPECT_TRUE(becomes(w, {0, 0, screenw, screenh}));
    xdotool("key Escape");
    expectbanner(c.finish(), "SCORCHER");
}

TEST_F(xvfb, AltEnterHeldDownTogglesOnceThoughTheKeyRepeats) {
    // The server repeats a held key, as a keyboard does: here after 250 ms, 25 times a second.
    XAutoRepeatOn(x);
    XkbSetAutoRepeatRate(x, XkbUseCoreKbd, 250, 40);
    XFlush(x);
    fxtest::child c = start(SCORCHER_BIN);
    const Window w = findwindow("SCORCHER");
    ASSERT_NE(w, 0u);
    const winrect full{0, 0, screenw, screenh};
    const winrect windowed{(screenw - 960) / 2, (screenh - 720) / 2, 960, 720};
    xdotool("keydown alt+Return");
    EXPECT_TRUE(becomes(w, windowed)) << ::testing::PrintToString(geometry(w));
    // Held on for some thirty repeats.
    bool back = false;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end && !back) {
        back = geometry(w) == full;
        std::this_thread::sleep_for(10ms);
    }
    xdotool("keyup alt+Return");
    EXPECT_FALSE(back) << "a repeat of the held key toggled it again";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(geometry(w), windowed);
    xdotool("key Escape");
    expectbanner(c.finish(), "SCORCHER");
}

TEST_F(xvfb, SignalsFollowTheShellsRulesInAWindow) {
    // SIGINT is ignored during the animation: not turned into a quit, not fatal.
    fxtest::child c = start(SCORCHER_BIN);
    ASSERT_NE(findwindow("SCORCHER"), 0u);
    untilburning(); // past start-up, where a break ends the program
    c.signal(SIGINT);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(c.running()) << "SIGINT ended the animation, status " << c.status().value_or(0);
    xdotool("key Escape");
    expectbanner(c.finish(), "SCORCHER");

    // SIGTERM: the window is given back and the program dies by the signal, with no banner.
    fxtest::child t = start(SCORCHER_BIN);
    ASSERT_NE(findwindow("SCORCHER"), 0u);
    t.signal(SIGTERM);
    const auto tr = t.finish();
    EXPECT_FALSE(tr.exited);
    EXPECT_EQ(tr.code, SIGTERM);
    EXPECT_TRUE(tr.out.empty());
    EXPECT_EQ(findwindow("SCORCHER", 0ms), 0u);
}

TEST_F(xvfb, ARequestAboutAWindowThatHasGoneFailsQuietly) {
    // What a look at the window list meets when a program destroys a window in between, as SDL
    // does with its hidden probe window: the request fails, the test program goes on.
    const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(x, w, "probe");
    XDestroyWindow(x, w);
    XSync(x, False);
    char* name = nullptr;
    EXPECT_EQ(XFetchName(x, w, &name), 0);
    EXPECT_EQ(name, nullptr);
    XWindowAttributes a{};
    EXPECT_EQ(XGetWindowAttributes(x, w, &a), 0);
    EXPECT_EQ(findwindow("probe", 0ms), 0u);
}

// ---- no server behind DISPLAY

TEST(window, DisplayWithNoServerFallsBackToTheTerminal) {
    int n = 4000;
    struct stat st {};
    while (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0 ||
           stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0)
        ++n;
    const std::string display = "DISPLAY=:" + std::to_string(n);

    // As a shell in a terminal would start it: all three descriptors on the terminal.
    fxtest::ptyoptions o;
    o.terminaldisplay = false;
    o.onpty = true;
    o.env = {"TERM=xterm-256color", display};
    fxtest::ptyrun r(SCORCHER_BIN, o);
    ASSERT_TRUE(r.started());
    r.read(1000ms);
    ASSERT_TRUE(r.type("\x1b"));
    const auto ended = r.wait(9s);
    const std::string& seen = r.screen;
    ASSERT_TRUE(ended) << "still running after Esc: " << seen.substr(0, 300);
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status)) << seen.substr(0, 300);
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen.substr(0, 300);
    EXPECT_EQ(seen.find("error"), std::string::npos) << "a window error instead of a fall-back";
    EXPECT_NE(seen.find("\x1b[?1049h"), std::string::npos) << "the terminal was not drawn on";
    EXPECT_NE(seen.find(" SCORCHER "), std::string::npos) << "no banner";
}

} // namespace

#endif
