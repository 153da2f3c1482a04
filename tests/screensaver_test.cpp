// The demos as screensaver hacks: under the real screensaver daemon on a bare X server, and in
// windows the test makes itself (--window-id, --root, the daemon's XSCREENSAVER_WINDOW): the
// picture fills the given window at 4:3 and follows its size, the program makes no window of its
// own and reads no keys, SIGTERM ends it, and so does the window's destruction (exit 0).
#ifdef FX_HAVE_WINDOW

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <X11/extensions/XRes.h>

#include "files.h"
#include "picture.h"
#include "proc.h"
#include "waitfor.h"
#include "window/winpicture.h"
#include "xvfb.h"
#include "xwindow.h"

namespace {

using namespace std::chrono_literals;
using fxtest::firefills;
using fxtest::image;
using fxtest::look;
using fxtest::starsfill;
using window::winrect;

// ---- a bare X server per test

// The number of windows the X client of process pid holds, or -1 when the process has no client
// on the server (the X-Resource extension knows each client's process).
int windowsofprocess(Display* x, pid_t pid) {
    XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(x, 1, &all, &n, &ids) != Success) return -1;
    XID client = 0;
    bool found = false;
    for (long k = 0; k < n && !found; ++k)
        if (XResGetClientPid(&ids[k]) == pid) {
            const auto& [who, length, value] = ids[k];
            client = who.client;
            found = true;
        }
    XResClientIdsDestroy(n, ids);
    if (!found) return -1;
    int types = 0;
    XResType* counts = nullptr;
    if (!XResQueryClientResources(x, client, &types, &counts)) return -1;
    const Atom window = XInternAtom(x, "WINDOW", False);
    int windows = 0;
    for (int k = 0; k < types; ++k)
        if (counts[k].resource_type == window) windows = static_cast<int>(counts[k].count);
    XFree(counts);
    return windows;
}

// The System V shared-memory segments that process pid created and that are still there, marked
// for removal or not.
int segmentsof(pid_t pid) {
    std::istringstream table(fxtest::slurp("/proc/sysvipc/shm"));
    std::string row;
    std::getline(table, row); // the header
    int n = 0;
    while (std::getline(table, row)) {
        std::istringstream f(row);
        long key = 0, id = 0, perms = 0, size = 0, creator = 0;
        if (f >> key >> id >> perms >> size >> creator && creator == pid) ++n;
    }
    return n;
}

// Whether the segments process pid created are all gone within the timeout (the server lets go
// of its attachment when it notices the client has gone).
bool segmentsgone(pid_t pid) {
    return fxtest::waitfor([pid] { return segmentsof(pid) == 0; }, 10s);
}

class screensaver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fxtest::onpath("Xvfb") || !fxtest::onpath("import"))
            GTEST_SKIP() << "needs Xvfb and ImageMagick's import (scripts/deps.sh test)";
    }
    void TearDown() override { disconnect(); }

    // A fresh server, in place of any earlier one, and a connection to it.
    void startserver(int w, int h, const std::vector<std::string>& extra = {}) {
        disconnect();
        server = std::make_unique<fxtest::xvfb>();
        ASSERT_TRUE(server->start(w, h, extra)) << "Xvfb did not start";
        x = XOpenDisplay(server->display().c_str());
        ASSERT_NE(x, nullptr);
    }
    // The same with X shared memory, or without it (as on a remote display).
    void startserver(bool shm, int w, int h) {
        startserver(w, h,
                    shm ? std::vector<std::string>{}
                        : std::vector<std::string>{"-extension", "MIT-SHM"});
    }
    void disconnect() {
        if (x) XCloseDisplay(x);
        x = nullptr;
    }

    // A window of the test's own, in a colour no picture has, so undrawn pixels show.
    Window makewindow(int px, int py, int w, int h, bool map = true) {
        XSetWindowAttributes a{};
        a.background_pixel = 0x3050ff;
        a.override_redirect = True;
        const Window win = XCreateWindow(x, DefaultRootWindow(x), px, py, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        if (map) XMapWindow(x, win);
        XSync(x, False);
        return win;
    }

    static std::string hex(Window w) {
        char s[32];
        std::snprintf(s, sizeof s, "0x%lx", w);
        return s;
    }

    winrect geometry(Window w) { return fxtest::geometry(x, w); }

    // Starts a demo against this server.
    fxtest::child run(const char* bin, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
        fxtest::procoptions o;
        o.args = args;
        o.env = env;
        return server->run(bin, o);
    }

    // Screenshots of the window (0: the screen) until check passes: "" then, else the last
    // complaint.
    std::string until(Window what, const fxtest::picturecheck& check, const std::string& tag) {
        return fxtest::until(*server, what, check, tag);
    }

    std::unique_ptr<fxtest::xvfb> server;
    Display* x = nullptr;
};

// How a program whose window was destroyed must end: exit 0, nothing written, no shared memory
// left behind.
void expectendedbyitswindow(fxtest::child& p) {
    const pid_t pid = p.pid();
    const fxtest::procresult r = p.finish(10s);
    EXPECT_FALSE(r.timedout) << "still running after its window was destroyed";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(segmentsgone(pid)) << "a shared-memory segment outlived the program";
}

// What a w x h window must show: the fire letterboxed in it.
fxtest::picturecheck fire(int w, int h) {
    return [w, h](const image& im) -> std::string {
        if (im.w != w || im.h != h)
            return "the window is not " + std::to_string(w) + "x" + std::to_string(h);
        return firefills(im, window::fitwindow(w, h));
    };
}

TEST_F(screensaver, PictureFollowsItsWindowAndTheWindowsDestructionEndsItWithExit0) {
    // With X shared memory, and without it (as on a remote display): plain image requests.
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "no shared memory");
        startserver(shm, 640, 480);
        const std::string tag = shm ? "-shm" : "-plain";
        const Window win = makewindow(20, 30, 200, 150);
        fxtest::child p = run(SCORCHER_BIN, {"-window-id", hex(win)});
        EXPECT_EQ(until(win, fire(200, 150), tag + "-200x150"), "");

        // The keys are the daemon's: no client has asked for the window's key or button events.
        XWindowAttributes a{};
        XGetWindowAttributes(x, win, &a);
        EXPECT_EQ(a.all_event_masks & (KeyPressMask | KeyReleaseMask | ButtonPressMask), 0);
        EXPECT_EQ(windowsofprocess(x, p.pid()), 0) << "the program made a window";

        XResizeWindow(x, win, 400, 300);
        XSync(x, False);
        EXPECT_EQ(until(win, fire(400, 300), tag + "-400x300"), "");
        // Not 4:3: bars to the left and right, drawn black over the window's own colour.
        XResizeWindow(x, win, 400, 200);
        XSync(x, False);
        EXPECT_EQ(until(win, fire(400, 200), tag + "-400x200"), "");
        EXPECT_EQ(geometry(win), (winrect{20, 30, 400, 200})) << "the program moved the window";
        // An exposure (the window cleared to its own colour, as when something covering it
        // goes): the bars too are drawn again, not only the picture.
        XClearArea(x, win, 0, 0, 0, 0, True);
        XSync(x, False);
        EXPECT_EQ(until(win, fire(400, 200), tag + "-exposed"), "");

        XDestroyWindow(x, win);
        XSync(x, False);
        expectendedbyitswindow(p);
    }
}

// The window destroyed while the program's next image request waits in the server (held there
// by a grab): the request meets a window that is gone, before the program has read of its
// destruction. That error too means the job is done.
TEST_F(screensaver, AWindowDestroyedUnderAnImageRequestEndsItWithExit0) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "no shared memory");
        startserver(shm, 320, 240);
        const Window win = makewindow(0, 0, 320, 240);
        fxtest::child p = run(SCORCHER_BIN, {"--window-id", hex(win)});
        ASSERT_EQ(until(win, fire(320, 240), ""), "");
        XGrabServer(x);
        XSync(x, False);
        // Some twenty frames' time: the program has sent its next image and waits for the
        // server's answer. On a machine too loaded for that, the program learns of the
        // destruction from its notice instead, and the run still passes.
        std::this_thread::sleep_for(300ms);
        XDestroyWindow(x, win);
        XUngrabServer(x);
        XSync(x, False);
        expectendedbyitswindow(p);
    }
}

// A 32-bit window with an alpha channel (a compositing desktop's, say): the picture and the bars
// are opaque, or a compositor would show what lies behind them.
TEST_F(screensaver, PictureInAWindowWithAlphaIsOpaque) {
    startserver(320, 240);
    XVisualInfo vi{};
    ASSERT_TRUE(XMatchVisualInfo(x, DefaultScreen(x), 32, TrueColor, &vi))
        << "the server has no 32-bit visual";
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(x, DefaultRootWindow(x), vi.visual, AllocNone);
    a.background_pixel = 0; // transparent: what the program leaves undrawn shows
    a.border_pixel = 0;
    a.override_redirect = True;
    const Window win =
        XCreateWindow(x, DefaultRootWindow(x), 0, 0, 200, 120, 0, 32, InputOutput, vi.visual,
                      CWColormap | CWBackPixel | CWBorderPixel | CWOverrideRedirect, &a);
    XMapWindow(x, win);
    XSync(x, False);
    fxtest::child p = run(SCORCHER_BIN, {"--window-id", hex(win)});
    // 200x120 is wider than 4:3: bars beside the picture.
    EXPECT_EQ(until(win, fire(200, 120), ""), "");
    XImage* im = XGetImage(x, win, 0, 0, 200, 120, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->bits_per_pixel, 32);
    long transparent = 0;
    for (int py = 0; py < im->height; ++py)
        for (int px = 0; px < im->width; ++px)
            transparent += (XGetPixel(im, px, py) >> 24) != 0xff;
    XDestroyImage(im);
    EXPECT_EQ(transparent, 0) << "pixels of 200x120 not opaque";
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(5s).code, SIGTERM);
}

// A server that cannot reach the program's shared memory (here: the program in an IPC namespace
// of its own; a container, say) refuses the attach: plain image requests then, and no error.
TEST_F(screensaver, AServerRefusingTheSharedMemoryGetsPlainImages) {
    if (!fxtest::onpath("unshare")) GTEST_SKIP() << "needs unshare";
    if (std::system("unshare --ipc true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot make an IPC namespace here (needs root)";
    startserver(320, 240);
    const Window win = makewindow(0, 0, 200, 150);
    fxtest::child p = run("unshare", {"--ipc", SCORCHER_BIN, "--window-id", hex(win)});
    EXPECT_EQ(until(win, fire(200, 150), ""), "");
    ASSERT_TRUE(p.running()) << p.out << p.err;
    p.signal(SIGTERM);
    const fxtest::procresult r = p.finish(5s);
    EXPECT_EQ(r.code, SIGTERM);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(screensaver, SigtermEndsItAtOnceAndLeavesTheWindowAsItWas) {
    startserver(640, 480);
    // An unmapped window stays unmapped: the program never maps what it was given.
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "unmapped");
        const Window win = makewindow(50, 60, 320, 240, mapped);
        fxtest::child p = run(NOVAFLUX_BIN, {"--window-id=" + std::to_string(win)});
        if (mapped) {
            EXPECT_EQ(
                until(
                    win,
                    [](const image& im) { return starsfill(im, window::fitwindow(im.w, im.h)); },
                    "-mapped"),
                "");
        } else {
            // What goes into an unmapped window is lost; the program must still be running.
            std::this_thread::sleep_for(700ms);
        }
        ASSERT_TRUE(p.running()) << p.out << p.err;
        const pid_t pid = p.pid();
        EXPECT_GT(segmentsof(pid), 0) << "drawing without shared memory";
        p.signal(SIGTERM);
        const fxtest::procresult r = p.finish(5s);
        EXPECT_FALSE(r.timedout) << "SIGTERM did not end it";
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.code, SIGTERM);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // Killed with no chance to clean up: the segment was marked for removal beforehand.
        EXPECT_TRUE(segmentsgone(pid)) << "a shared-memory segment outlived the program";
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(x, win, &a)) << "the window was destroyed";
        EXPECT_EQ((winrect{a.x, a.y, a.width, a.height}), (winrect{50, 60, 320, 240}));
        EXPECT_EQ(a.map_state, mapped ? IsViewable : IsUnmapped);
        XDestroyWindow(x, win);
        XSync(x, False);
    }
}

// A field of /proc/PID/status in kB (VmHWM, say), -1 when it cannot be read.
long statuskb(pid_t pid, const std::string& field) {
    std::istringstream status(fxtest::slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string row;
    while (std::getline(status, row))
        if (row.rfind(field + ":", 0) == 0)
            return std::strtol(row.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Ends p by SIGTERM or by destroying its window, and checks that it ended so, silently, within
// a bound far above what a frame takes at any size the picture can have (measured 1-47 ms on a
// loaded machine) and far below what one took when the picture followed a huge window (1.3 s
// at 20000x20000, 7-12 s at 32767x32767).
void expectpromptend(fxtest::child& p, Display* x, Window win, bool bytermination) {
    const auto asked = std::chrono::steady_clock::now();
    if (bytermination) {
        p.signal(SIGTERM);
    } else {
        XDestroyWindow(x, win);
        XSync(x, False);
    }
    const bool ended = p.wait(10s).has_value();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 300ms) << took.count() << " ms";
    const fxtest::procresult r = p.finish(5s);
    EXPECT_EQ(r.exited, !bytermination);
    EXPECT_EQ(r.code, bytermination ? SIGTERM : 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// A window its owner makes far larger than any screen (up to the 32767 pixels a side X allows):
// the picture is held to the screen's size, centred in the window between black bars; the
// program's memory stays small, every size change is followed (back down too), and SIGTERM or
// the window's destruction end it as promptly as at any size. With X shared memory and without.
TEST_F(screensaver, AHugeWindowGetsAPictureNoLargerThanItsScreenAndEndsPromptly) {
    constexpr int screenw = 640, screenh = 480;
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "no shared memory");
        startserver(shm, screenw, screenh);
        const std::string tag = shm ? "-shm" : "-plain";
        for (const bool bytermination : {true, false}) {
            SCOPED_TRACE(bytermination ? "ended by SIGTERM" : "ended by the window's destruction");
            const Window win = makewindow(0, 0, 200, 150);
            fxtest::child p = run(SCORCHER_BIN, {"--window-id", hex(win)});
            ASSERT_EQ(until(win, fire(200, 150), tag + "-small"), "");
            for (const int side : {20000, 32767}) {
                SCOPED_TRACE(side);
                // Moved so that the picture, centred in the window, is what the screen shows.
                const winrect pic = window::fitbounded(side, side, screenw, screenh);
                ASSERT_EQ(pic, (winrect{pic.x, pic.y, screenw, screenh}));
                XMoveResizeWindow(x, win, -pic.x, -pic.y, side, side);
                XSync(x, False);
                EXPECT_EQ(until(
                              0,
                              [](const image& im) {
                                  return firefills(im, {0, 0, screenw, screenh});
                              },
                              tag + "-huge"),
                          "");
                // Bars around the picture, drawn over the window's own colour: black.
                XMoveWindow(x, win, -pic.x + 8, -pic.y + 8);
                XSync(x, False);
                EXPECT_EQ(until(
                              0,
                              [](const image& im) -> std::string {
                                  const fxtest::survey s = look(im, {0, 0, 8, 8});
                                  if (s.colours != std::set<uint32_t>{0}) return "no black bar";
                                  return "";
                              },
                              tag + "-bars"),
                          "");
                // The peak of what was resident, not what is mapped: a sanitizer's shadow maps
                // terabytes. The image was drawn whole, so the size it had is resident.
                EXPECT_LT(statuskb(p.pid(), "VmHWM"), 128 * 1024) << "kB resident at the peak";
            }
            XMoveResizeWindow(x, win, 0, 0, 400, 300);
            XSync(x, False);
            EXPECT_EQ(until(win, fire(400, 300), tag + "-back"), "");
            XMoveResizeWindow(x, win, -14335, -14847, 32767, 32767);
            XSync(x, False);
            std::this_thread::sleep_for(300ms); // some frames at that size
            ASSERT_TRUE(p.running()) << p.out << p.err;
            expectpromptend(p, x, win, bytermination);
            if (bytermination) XDestroyWindow(x, win);
            XSync(x, False);
        }
    }
}

// A screen larger than the bound on the picture (4096x3072): the picture is held to the bound,
// centred between bars, even in a window that fits the screen.
TEST_F(screensaver, OnAScreenBeyondTheBoundThePictureIsHeldToIt) {
    constexpr int screenw = 4800, screenh = 3600;
    const winrect pic{352, 264, 4096, 3072};
    ASSERT_EQ(window::fitbounded(screenw, screenh, 4096, 3072), pic);
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "no shared memory");
        startserver(shm, screenw, screenh);
        const Window win = makewindow(0, 0, screenw, screenh);
        fxtest::child p = run(SCORCHER_BIN, {"--window-id", hex(win)});
        // Columns beside the picture's left and right edges, over its rows: fire inside, black
        // outside (the window's own colour where nothing was drawn).
        struct strip {
            long fire = 0, other = 0;
        };
        auto strips = [&](int x0, int w = 12) {
            strip got;
            XImage* im = XGetImage(x, win, x0, pic.y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(pic.h), AllPlanes, ZPixmap);
            if (!im) return got;
            for (int py = 0; py < im->height; ++py)
                for (int px = 0; px < im->width; ++px) {
                    const auto c = static_cast<uint32_t>(XGetPixel(im, px, py) & 0xffffff);
                    if (c != 0) ++(fxtest::fireramp().count(c) ? got.fire : got.other);
                }
            XDestroyImage(im);
            return got;
        };
        // The walls come within a fortieth of the picture's width of its sides.
        constexpr int wall = 4096 / 40 + 1;
        const int inside[] = {pic.x, pic.x + pic.w - wall}, outside[] = {pic.x - 12, pic.x + pic.w};
        EXPECT_TRUE(fxtest::waitfor(
            [&] {
                return strips(inside[0], wall).fire > 0 && strips(inside[1], wall).fire > 0 &&
                       strips(outside[0]).other == 0 && strips(outside[1]).other == 0;
            },
            20s));
        for (const int x0 : outside) {
            const strip s = strips(x0);
            EXPECT_EQ(s.fire + s.other, 0) << "drawn beside the picture, at column " << x0;
        }
        for (const int x0 : inside)
            EXPECT_GT(strips(x0, wall).fire, 0)
                << "no fire at the picture's edge, at column " << x0;
        expectpromptend(p, x, win, true);
    }
}

// The server gone: exit 1 and one line. But when SIGTERM came first (the program stopped with
// it pending as the server went), the program ends by SIGTERM, silent, as it was asked to.
TEST_F(screensaver, TheXServerGoingAwayIsExit1WithOneLineUnlessSigtermCameFirst) {
    for (const bool termfirst : {false, true}) {
        SCOPED_TRACE(termfirst ? "SIGTERM pending" : "no signal");
        startserver(320, 240);
        const Window win = makewindow(0, 0, 160, 120);
        fxtest::child p = run(SCORCHER_BIN, {"--window-id", hex(win)});
        EXPECT_EQ(until(win, fire(160, 120), ""), "");
        if (termfirst) {
            p.signal(SIGSTOP);
            ASSERT_TRUE(fxtest::waitfor([&] { return p.stopped(); }, 5s));
            p.signal(SIGTERM);
        }
        // The window outlives the test's connection: its destruction would end the program
        // with 0 before the server goes away.
        XSetCloseDownMode(x, RetainPermanent);
        disconnect();
        server->kill();
        if (termfirst) p.signal(SIGCONT);
        const fxtest::procresult r = p.finish(10s);
        EXPECT_FALSE(r.timedout) << "still running without its X server";
        const std::string said = r.out + r.err;
        if (termfirst) {
            EXPECT_FALSE(r.exited);
            EXPECT_EQ(r.code, SIGTERM);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(said.find("connection to the X server was lost"), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
    }
}

// Which window the picture goes into: the command line's ID, else the daemon's
// XSCREENSAVER_WINDOW, else the desktop's virtual root, else the root window.
TEST_F(screensaver, DrawsIntoTheWindowTheCommandLineOrTheDaemonNames) {
    constexpr int screenw = 640, screenh = 480;
    startserver(screenw, screenh, {"-br"}); // a black root: what is lit there was drawn
    const Window named = makewindow(40, 40, 200, 150);
    const Window other = makewindow(360, 40, 240, 180);
    struct choice {
        const char* name;
        std::vector<std::string> args;
        bool daemonwindow;      // XSCREENSAVER_WINDOW names `named`
        bool vroot;             // `named` is the desktop's virtual root
        Window want;            // 0: the root
        bool deadvroot = false; // `named` names a window that is gone as the virtual root
    };
    // A desktop that named its virtual root and went away.
    const Window dead = makewindow(0, 0, 10, 10);
    XDestroyWindow(x, dead);
    const choice cases[] = {
        {"-root", {"-root"}, false, false, 0},
        {"--root with a virtual root", {"--root"}, false, true, named},
        {"--root with a virtual root that is gone", {"--root"}, false, false, 0, true},
        {"the daemon's window", {}, true, false, named},
        {"--root and the daemon's window", {"--root"}, true, false, named},
        {"--window-id over the daemon's window", {"--window-id", hex(other)}, true, false, other},
    };
    const Atom vroot = XInternAtom(x, "__SWM_VROOT", False);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vroot || c.deadvroot) {
            const unsigned long id = c.deadvroot ? dead : named;
            XChangeProperty(x, named, vroot, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&id), 1);
        }
        // The windows would hide the root: out of the way when the root is to be seen.
        if (!c.want) {
            XUnmapWindow(x, named);
            XUnmapWindow(x, other);
        }
        XSync(x, False);
        std::vector<std::string> env;
        if (c.daemonwindow) env.push_back("XSCREENSAVER_WINDOW=" + hex(named));
        fxtest::child p = run(SCORCHER_BIN, c.args, env);
        if (c.want) {
            const winrect g = geometry(c.want);
            EXPECT_EQ(until(c.want, fire(g.w, g.h), ""), "");
            // Nothing went into the other window.
            const Window spare = c.want == named ? other : named;
            const image im = server->screenshot("", spare);
            EXPECT_EQ(look(im, {0, 0, im.w, im.h}).colours, std::set<uint32_t>{0x3050ff});
        } else {
            EXPECT_EQ(until(0, fire(screenw, screenh), ""), "");
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.finish(5s).code, SIGTERM);
        XDeleteProperty(x, named, vroot);
        XMapWindow(x, named);
        XMapWindow(x, other);
        // Each window back to its own colour for the next case.
        XClearWindow(x, named);
        XClearWindow(x, other);
        XClearWindow(x, DefaultRootWindow(x));
        XSync(x, False);
    }
}

TEST_F(screensaver, AWindowThatIsNotThereIsOneLineOfError) {
    startserver(320, 240);
    struct refusal {
        std::vector<std::string> args, env;
        int code;
        const char* says;
    };
    const refusal cases[] = {
        {{"--window-id", "0x1fffffff"}, {}, 1, "no window 0x1fffffff"},
        {{"--window-id", "12abc"}, {}, 2, "'12abc'"},
        {{"-window-id", "0x"}, {}, 2, "'0x'"},
        {{}, {"XSCREENSAVER_WINDOW=nonsense"}, 2, "XSCREENSAVER_WINDOW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
        fxtest::child p = run(SCORCHER_BIN, c.args, c.env);
        const fxtest::procresult r = p.finish(10s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, c.code);
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// ---- the real screensaver daemon

struct demo {
    const char* name;
    const char* bin;
    std::string (*fills)(const image&, winrect);
};

void PrintTo(const demo& d, std::ostream* os) {
    *os << d.name;
}

class daemon : public screensaver, public ::testing::WithParamInterface<demo> {};

bool running(pid_t pid) {
    // A zombie counts as ended: its parent reaps it when it gets to it.
    const std::string stat = fxtest::slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The processes running the program at path.
std::vector<pid_t> runningfrom(const std::string& path) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
        if (!ec && exe == path && running(std::stoi(name))) found.push_back(std::stoi(name));
    }
    return found;
}

// A directory of the test's own, removed with what is in it.
struct tempdir {
    std::string path;
    tempdir() {
        std::string t = std::filesystem::temp_directory_path() / "fxsaver.XXXXXX";
        if (mkdtemp(t.data())) path = t;
    }
    ~tempdir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

TEST_P(daemon, RunsTheDemoFullScreenAndEndsItBySigterm) {
    for (const char* tool : {"xscreensaver", "xscreensaver-command", "setpriv"}) {
        if (!fxtest::onpath(tool)) GTEST_SKIP() << "needs " << tool << " (scripts/deps.sh test)";
    }
    constexpr int screenw = 1280, screenh = 1024;
    startserver(screenw, screenh);
    const demo& d = GetParam();

    // The daemon launches no hacks as root: it runs as nobody when the test is root, with a
    // home of its own holding a copy of the demo laid out as installed, with the window module
    // (the build tree may be closed to it). A short fade: the daemon reports how its hack ended
    // while it fades back.
    const bool root = geteuid() == 0;
    tempdir home;
    ASSERT_FALSE(home.path.empty());
    ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
    // Both demos listed as the README shows, each through a link like the one installed in
    // the daemon's folder of hacks, the one under test selected.
    std::string programs = "programs:\t\t\t\t\t\t\\\n";
    std::string bin, link;
    int selected = -1, index = 0;
    const std::filesystem::path hacks = home.path + "/libexec/xscreensaver";
    std::filesystem::create_directories(hacks);
    for (const char* demo : {NOVAFLUX_BIN, SCORCHER_BIN}) {
        const std::string copy = fxtest::installcopy(home.path, demo, fxtest::module::built);
        const std::filesystem::path to = hacks / std::filesystem::path(copy).filename();
        std::filesystem::create_symlink(std::filesystem::relative(copy, hacks), to);
        programs += "\t\t" + to.string() + " -root\t\t\t\\n\\\n";
        if (demo == std::string_view(d.bin)) {
            selected = index;
            bin = copy;
            link = to.string();
        }
        ++index;
    }
    ASSERT_GE(selected, 0);
    {
        std::ofstream rc(home.path + "/.xscreensaver");
        rc << "mode: one\nselected: " << selected
           << "\nlock: False\nsplash: False\nfadeSeconds: 0:00:01\n"
           << programs << "\n";
    }
    if (root) {
        ASSERT_EQ(chown(home.path.c_str(), 65534, 65534), 0);
    }
    // A command as the daemon's user.
    auto as = [root](std::vector<std::string> cmd) {
        if (root) cmd.insert(cmd.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        return cmd;
    };
    auto start = [&](std::vector<std::string> cmd) {
        fxtest::procoptions o;
        o.env = {"HOME=" + home.path};
        const std::string prog = root ? "setpriv" : cmd.front();
        if (!root) cmd.erase(cmd.begin());
        o.args = as(cmd);
        return server->run(prog, o);
    };
    fxtest::child saver = start({"xscreensaver", "-verbose"});
    std::string log;
    auto readlog = [&] {
        saver.pump(0ms);
        log = saver.out + saver.err;
    };
    auto tell = [&](const char* what) {
        fxtest::child c = start({"xscreensaver-command", what});
        return c.finish(10s).code;
    };

    // The daemon answers once it is up.
    bool activated = false;
    for (int k = 0; k < 50 && !activated; ++k) {
        activated = tell("-activate") == 0;
        if (!activated) std::this_thread::sleep_for(200ms);
    }
    readlog();
    ASSERT_TRUE(activated) << log;

    // Its log names the hack's process and the window it draws in:
    // forked "BIN --root" in pid N on window 0xW
    pid_t hack = -1;
    Window into = 0;
    for (int k = 0; k < 150 && hack < 0; ++k) {
        readlog();
        const size_t at = log.find("forked \"" + link + " ");
        const size_t pid = log.find("\" in pid ", at);
        const size_t win = log.find(" on window ", pid);
        if (at != std::string::npos && pid != std::string::npos && win != std::string::npos) {
            hack = static_cast<pid_t>(std::strtol(log.c_str() + pid + 9, nullptr, 10));
            into = std::strtoul(log.c_str() + win + 11, nullptr, 16);
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_GT(hack, 0) << "the daemon did not start the hack:\n" << log;

    // The whole screen at 4:3: 1280x960 between bars 32 rows tall.
    const auto fills = d.fills;
    EXPECT_EQ(until(
                  0,
                  [fills](const image& im) -> std::string {
                      if (im.w != screenw || im.h != screenh) return "not the whole screen";
                      return fills(im, window::fitwindow(screenw, screenh));
                  },
                  ""),
              "");
    EXPECT_EQ(windowsofprocess(x, hack), 0) << "the hack made a window of its own";
    EXPECT_EQ(geometry(into), (winrect{0, 0, screenw, screenh}));

    EXPECT_EQ(tell("-deactivate"), 0);
    bool ended = false;
    for (int k = 0; k < 100 && !ended; ++k) {
        ended = !running(hack);
        if (!ended) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended) << "the hack still runs 5 s after the daemon ended it";
    // The daemon reports how its child ended: child pid N (BIN) HOW
    const std::string child = "child pid " + std::to_string(hack) + " (";
    std::string ending;
    for (int k = 0; k < 50 && ending.empty(); ++k) {
        readlog();
        const size_t at = log.find(child);
        const size_t end = log.find('\n', at);
        if (at != std::string::npos && end != std::string::npos)
            ending = log.substr(at, end - at);
        else
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(ending.find("SIGTERM"), std::string::npos) << ending << "\n" << log;
    EXPECT_EQ(runningfrom(bin), std::vector<pid_t>{}) << "something of the hack is left running";
    EXPECT_EQ(windowsofprocess(x, hack), -1) << "the hack's X client is still there";
}

INSTANTIATE_TEST_SUITE_P(each, daemon,
                         ::testing::Values(demo{"scorcher", SCORCHER_BIN, firefills},
                                           demo{"novaflux", NOVAFLUX_BIN, starsfill}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#endif
