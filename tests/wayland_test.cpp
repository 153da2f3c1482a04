// The window display on a Wayland compositor (weston in an Xvfb of its own) with no X display
// named: each program's picture against fxcapture's frame through the DAC, Esc and the banner,
// the video driver FX_STATS names, Alt+Enter to a 960x720 window and back, and the compositor
// going away mid-run.
#ifdef FX_HAVE_WINDOW

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "frame/frame.h"
#include "novaflux/effect.h"
#include "proc.h"
#include "scorcher/effect.h"
#include "shown.h"
#include "weston.h"
#include "window/winpicture.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::system_clock;
using window::winrect;

constexpr int outw = 1280, outh = 1024;
// Not black, so a window that does not cover the output shows it.
constexpr unsigned backdrop = 0x204060;
// The largest 4:3 in 1280x1024: 32 black rows above and below.
constexpr winrect fullpic{0, 32, 1280, 960};

struct program {
    const char* name;
    const char* bin;
    frame::effectdef (*fx)();
    const char* title;
    bool timed; // its frames depend on the time of day it starts at
};
const program novaflux{"novaflux", NOVAFLUX_BIN, novaflux::effect, "NOVAFLUX", true};
const program scorcher{"scorcher", SCORCHER_BIN, scorcher::effect, "SCORCHER", false};

// The time of day as the programs read it (local time, hundredths), as fxcapture's --time
// takes it.
std::string timeofday(clk::time_point t) {
    const std::time_t s = clk::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    const auto cs =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - clk::from_time_t(s)).count() / 10;
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", local.tm_hour, local.tm_min,
                  std::min(local.tm_sec, 59), static_cast<int>(cs));
    return text;
}

// True when no pixel shows the backdrop.
bool onlypicture(const fxtest::image& im) {
    const frame::rgb bg{backdrop >> 16, (backdrop >> 8) & 0xff, backdrop & 0xff};
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x)
            if (im.at(x, y) == bg) return false;
    return true;
}

bool lit(const fxtest::image& im, winrect r) {
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            if (!(im.at(x, y) == frame::rgb{0, 0, 0})) return true;
    return false;
}

// The window on the backdrop: from the first pixel that is not the backdrop, as far right and
// down as the backdrop stays away (the pointer, kept in the far corner, is not reached).
winrect windowat(const fxtest::image& im) {
    const frame::rgb bg{backdrop >> 16, (backdrop >> 8) & 0xff, backdrop & 0xff};
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            if (im.at(x, y) == bg) continue;
            int w = 0, h = 0;
            while (x + w < im.w && !(im.at(x + w, y) == bg))
                ++w;
            while (y + h < im.h && !(im.at(x, y + h) == bg))
                ++h;
            return {x, y, w, h};
        }
    return {};
}

class wayland : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"weston", "weston-screenshooter", "Xvfb", "xdotool"})
            if (!fxtest::onpath(tool))
                GTEST_SKIP() << "needs " << tool << " (scripts/deps.sh test)";
        ASSERT_TRUE(compositor.start(outw, outh, backdrop)) << compositor.log();
    }

    // Starts the program on the compositor alone and waits until it covers the output and its
    // picture shows something.
    fxtest::child start(const program& p) {
        fxtest::procoptions o;
        o.env = {"FX_STATS=1"};
        launched = clk::now();
        fxtest::child c = compositor.run(p.bin, o);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && c.running()) {
            const auto asked = clk::now();
            const fxtest::image im = compositor.screenshot();
            if (im.w == outw && im.h == outh && onlypicture(im) && lit(im, fullpic)) {
                seen = asked;
                return c;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << p.name << " showed nothing: " << c.finish(1s).err;
        return c;
    }

    // The frame of fxcapture's that the screenshot shows at pic: for a program that depends
    // on the time of day, tried at every hundredth between its start and its first picture.
    fxtest::framematch match(const program& p, const fxtest::image& im, winrect pic) {
        const double secs = std::chrono::duration<double>(clk::now() - launched).count();
        const int frames = static_cast<int>(std::ceil(secs * 70.086)) + 20;
        const frame::rawpalette palette = fxtest::effectpalette(p.fx());
        fxtest::framematch best;
        std::vector<std::string> times = {""};
        if (p.timed) {
            times.clear();
            for (auto t = launched - 20ms; t <= seen; t += 10ms)
                times.push_back(timeofday(t));
        }
        for (const auto& t : times) {
            const std::string raw = fxtest::capturedframes(FXCAPTURE_BIN, p.name, frames, t);
            EXPECT_FALSE(raw.empty()) << "fxcapture " << p.name << " --time " << t;
            const fxtest::framematch m = fxtest::findframe(im, pic, raw, palette);
            if (best.wrong < 0 || (m.wrong >= 0 && m.wrong < best.wrong)) best = m;
            if (best.wrong == 0) break;
        }
        return best;
    }

    static void expectbanner(fxtest::child& c, const char* title) {
        const fxtest::procresult r = c.finish(10s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.out.size(), 262u) << r.out << r.err;
        EXPECT_EQ(r.out.substr(46, 10), std::string(" ") + title + " ");
        // "window: wayland video, ... N frames in S s, F fps": the driver that served it, and
        // paced by the grid, not by the compositor (no more frames than ticks).
        EXPECT_EQ(r.err.rfind("window: wayland video, ", 0), 0u) << r.err;
        unsigned long long frames = 0;
        double secs = 0;
        const size_t at = r.err.find(" frames in ");
        ASSERT_NE(at, std::string::npos) << r.err;
        ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.rfind(", ", at) + 2, "%llu frames in %lf",
                              &frames, &secs),
                  2)
            << r.err;
        EXPECT_GT(frames, 10u) << r.err;
        EXPECT_LE(static_cast<double>(frames), secs * 70.086 + 2) << r.err;
    }

    fxtest::weston compositor;
    clk::time_point launched, seen;
};

TEST_F(wayland, EachProgramFillsTheOutputWithFxcapturesFrameAndEndsOnEsc) {
    for (const program& p : {novaflux, scorcher}) {
        SCOPED_TRACE(p.name);
        fxtest::child c = start(p);
        std::this_thread::sleep_for(1000ms); // the fire has crossed its wall, the stars spread
        const fxtest::image im = compositor.screenshot(p.name);
        ASSERT_EQ(im.w, outw);
        ASSERT_EQ(im.h, outh);
        ASSERT_TRUE(compositor.xdotool("key Escape"));
        expectbanner(c, p.title);

        const fxtest::framematch m = match(p, im, fullpic);
        EXPECT_EQ(m.outside, 0) << "the bars are not black, or the window does not cover it";
        EXPECT_EQ(m.wrong, 0) << "closest: frame " << m.frame << ", " << m.first;
        EXPECT_GT(m.frame, 30) << "the picture is not moving on";
    }
}

TEST_F(wayland, AltEnterTogglesA960x720WindowAndBack) {
    fxtest::child c = start(scorcher);
    // Each state once the screen shows it: the compositor takes a moment to re-place it.
    auto until = [&](bool (*done)(const fxtest::image&), const char* tag) {
        fxtest::image im;
        for (int k = 0; k < 50 && !done(im); ++k)
            im = compositor.screenshot(tag);
        return im;
    };
    ASSERT_TRUE(compositor.xdotool("key alt+Return"));
    const fxtest::image small = until(
        [](const fxtest::image& im) {
            const winrect w = windowat(im);
            return w.w == 960 && w.h == 720;
        },
        "-windowed");
    const winrect box = windowat(small);
    EXPECT_EQ(box.w, 960);
    EXPECT_EQ(box.h, 720);
    ASSERT_TRUE(compositor.xdotool("key alt+Return"));
    // Full screen hides the pointer again, once SDL has seen it enter the grown surface.
    const fxtest::image back = until(
        [](const fxtest::image& im) {
            return im.w > 0 && onlypicture(im) && !lit(im, {0, 0, outw, fullpic.y}) &&
                   !lit(im, {0, fullpic.y + fullpic.h, outw, outh - fullpic.y - fullpic.h});
        },
        "-full");
    EXPECT_TRUE(onlypicture(back)) << "not full screen again";
    ASSERT_TRUE(compositor.xdotool("key Escape"));
    expectbanner(c, "SCORCHER");

    // The whole 960x720 window is the picture, exact; back at full screen, bars again.
    if (box.w == 960 && box.h == 720) {
        const fxtest::framematch m = match(scorcher, small, box);
        EXPECT_EQ(m.wrong, 0) << "closest: frame " << m.frame << ", " << m.first;
    }
    const fxtest::framematch m = match(scorcher, back, fullpic);
    EXPECT_EQ(m.outside, 0);
    EXPECT_EQ(m.wrong, 0) << "closest: frame " << m.frame << ", " << m.first;
}

TEST_F(wayland, TheCompositorGoingAwayIsExit1WithOneLine) {
    fxtest::child c = start(scorcher);
    std::this_thread::sleep_for(300ms);
    compositor.kill();
    const fxtest::procresult r = c.finish(10s);
    EXPECT_FALSE(r.timedout) << "still running with the compositor gone";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "scorcher: error 1 in window: the connection to the Wayland compositor "
                     "was lost\r\n");
}

} // namespace

#endif
