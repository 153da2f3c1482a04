// The Windows build under Wine, beside the Linux build: the same banner bytes and exit codes,
// the same frames, PNG, GIF and icon from fxcapture.exe, the window's picture pixel for pixel,
// Alt+Enter, Esc and the close button, the screensaver's /s, /p and /c, and the console display
// (the last three driven by scrhost, a Windows program of the tests' own). Run by the Windows
// build's CTest (ctest --preset windows, label windows), which names its tree in FX_WINDOWS_DIR and
// its Wine prefix in WINEPREFIX; built in the native tree, whose programs it compares with.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "frame/shell.h"
#include "platform/headless.h"
#include "platform/posixsystem.h"
#include "proc.h"
#include "scorcher/effect.h"
#include "testhost.h"
#include "window/winpicture.h"
#include "xvfb.h"
#include "xwindow.h"

namespace {

using namespace std::chrono_literals;

std::string windowsdir() {
    const char* d = std::getenv("FX_WINDOWS_DIR");
    return d ? d : "";
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// What every Wine run gets: the suite's prefix, Wine's own messages off.
std::vector<std::string> wineenv(std::vector<std::string> more = {}) {
    std::vector<std::string> e = {"WINEPREFIX=" + env("WINEPREFIX"), "WINEDEBUG=-all",
                                  "HOME=" + env("HOME")};
    e.insert(e.end(), more.begin(), more.end());
    return e;
}

std::string winebin() {
    for (const char* p : {"/usr/bin/wine", "/usr/lib/wine/wine64"})
        if (access(p, X_OK) == 0) return p;
    return "wine";
}

// The Windows build's program, for a Linux one's name.
std::string exe(const std::string& rel) {
    return windowsdir() + "/" + rel;
}

bool haveworld() {
    return !windowsdir().empty() && !env("WINEPREFIX").empty();
}

// One X server and one Wine server for the whole run: Wine's desktop stays on the display it
// first opened, and a Wine server kept running makes a program start in some 50 ms, not 700.
class world : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!haveworld() || !fxtest::onpath("Xvfb")) return;
        up = server.start(1280, 1024);
        std::string cmd = "WINEPREFIX='" + env("WINEPREFIX") + "' WINEDEBUG=-all wineserver -p";
        up = up && std::system(cmd.c_str()) == 0;
        // Wine's services start with the first program and stay, holding its standard handles:
        // started here on /dev/null, they keep no test's pipes open past its program's end.
        cmd = "WINEPREFIX='" + env("WINEPREFIX") + "' WINEDEBUG=-all DISPLAY=" + server.display() +
              " " + winebin() + " cmd /c exit </dev/null >/dev/null 2>&1";
        up = up && std::system(cmd.c_str()) == 0;
    }
    void TearDown() override {
        if (!haveworld()) return;
        std::string cmd = "WINEPREFIX='" + env("WINEPREFIX") + "' wineserver -k";
        [[maybe_unused]] int r = std::system(cmd.c_str());
    }
    fxtest::xvfb server;
    bool up = false;
};

world* shared = nullptr;

class wine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveworld())
            GTEST_SKIP() << "run by the Windows build's CTest (FX_WINDOWS_DIR, WINEPREFIX)";
        ASSERT_TRUE(shared && shared->up) << "Xvfb or the Wine server did not start";
    }
};

fxtest::procoptions wineoptions(const std::string& program, fxtest::procoptions o) {
    o.args.insert(o.args.begin(), program);
    o.env = wineenv(o.env);
    if (shared) o.env.push_back("DISPLAY=" + shared->server.display());
    return o;
}

fxtest::procresult runwine(const std::string& program, fxtest::procoptions o) {
    o.timeout = 60;
    return fxtest::runproc(winebin(), wineoptions(program, o));
}

std::string tempfile(const std::string& name) {
    return ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".out";
}

struct program {
    const char* title;
    std::string linux, windows;
};

std::vector<program> programs() {
    return {{"SCORCHER", SCORCHER_BIN, exe("scorcher/scorcher.exe")},
            {"NOVAFLUX", NOVAFLUX_BIN, exe("novaflux/novaflux.exe")}};
}

// How standard output is set up for a case.
enum class out { pipe, file, closed, full, nopipereader };

struct headlesscase {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    out to;
};

// Every way a headless run ends, run by both builds: the exit code, standard output's bytes (a
// file's, when it goes to one) and standard error's must be the same.
TEST_F(wine, HeadlessRunsGiveLinuxsBannerBytesAndExitCodes) {
    const std::vector<std::string> esc = {"FX_DISPLAY=headless", "FX_KEYS=3:01"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), esc.begin(), esc.end());
        return more;
    };
    const headlesscase cases[] = {
        {"Esc", esc, {}, out::pipe},
        {"Esc released, to a file", {"FX_DISPLAY=headless", "FX_KEYS=2:01,5:81"}, {}, out::file},
        {"no memory", {"FX_DISPLAY=headless", "FX_FAULT=alloc"}, {}, out::pipe},
        {"break at shutdown", with({"FX_FAULT=break-at-shutdown"}), {}, out::pipe},
        {"standard output closed", esc, {}, out::closed},
        {"full device", esc, {}, out::full},
        {"pipe without a reader", esc, {}, out::nopipereader},
        // A file that takes fewer bytes (exit 101) cannot be tried: under a file size limit
        // the Wine server itself dies.
        {"bad FX_DISPLAY", {"FX_DISPLAY=bogus"}, {}, out::pipe},
        {"bad FX_KEYS", {"FX_DISPLAY=headless", "FX_KEYS=x"}, {}, out::pipe},
        {"headless without Esc", {"FX_DISPLAY=headless"}, {}, out::pipe},
        {"bad argument", {}, {"--frob"}, out::pipe},
        {"--help", {}, {"--help"}, out::pipe},
        {"--version", {}, {"--version"}, out::pipe},
        {"--version to a full device", {}, {"--version"}, out::full},
    };
    const std::string file = tempfile("wine-headless");
    for (const program& p : programs()) {
        for (const headlesscase& c : cases) {
            SCOPED_TRACE(std::string(p.title) + ": " + c.name);
            fxtest::procresult r[2];
            std::string written[2];
            for (int k = 0; k < 2; ++k) {
                fxtest::procoptions o;
                o.env = c.env;
                o.args = c.args;
                if (c.to == out::file) o.stdoutpath = file;
                if (c.to == out::full) o.stdoutpath = "/dev/full";
                o.closestdout = c.to == out::closed;
                o.closedpipe = c.to == out::nopipereader;
                std::remove(file.c_str());
                if (k == 0) {
                    r[k] = fxtest::runproc(p.linux, o);
                } else {
                    r[k] = runwine(p.windows, o);
                }
                if (!o.stdoutpath.empty() && o.stdoutpath == file) written[k] = fxtest::slurp(file);
            }
            EXPECT_TRUE(r[0].exited && r[1].exited) << r[1].err;
            EXPECT_EQ(r[1].code, r[0].code) << r[1].err;
            EXPECT_EQ(r[1].out, r[0].out);
            EXPECT_EQ(written[1], written[0]);
            EXPECT_EQ(r[1].err, r[0].err);
        }
    }
    std::remove(file.c_str());
}

// An end request before the banner's write: Linux dies by SIGTERM, Windows ends as its
// console's handler would (0xC000013A, of which a Linux parent sees the low byte), nothing
// written by either.
TEST_F(wine, AnEndRequestAtTheBannersWriteEndsAsTheConsolesHandlerWould) {
    for (const program& p : programs()) {
        SCOPED_TRACE(p.title);
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01", "FX_FAULT=term-at-write"};
        const auto l = fxtest::runproc(p.linux, o);
        EXPECT_FALSE(l.exited);
        EXPECT_EQ(l.code, SIGTERM);
        const auto w = runwine(p.windows, o);
        EXPECT_TRUE(w.exited);
        EXPECT_EQ(w.code, 0xC000013Au & 0xff) << w.err;
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.out, l.out);
    }
}

// fxcapture.exe beside fxcapture: the same files, byte for byte (its PNG and GIF come from
// encoders of its own), the same frames on standard output, and the same exit codes and lines
// for what it refuses; the video it cannot write is one line.
TEST_F(wine, CaptureWritesLinuxsFramesPngGifAndIconByteForByte) {
    const std::string dir = tempfile("wine-capture");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::vector<std::string> kinds = {"raw", "png", "gif", "icon"};
    auto outputs = [&](const std::string& who) {
        std::vector<std::string> a;
        for (const std::string& k : kinds)
            a.insert(a.end(), {"--" + k, dir + "/" + who + "." + k});
        return a;
    };
    struct run {
        const char* name;
        std::vector<std::string> args;
        bool files; // writes the four outputs
    };
    const run runs[] = {
        {"SCORCHER", {"scorcher", "--frames", "1000"}, true},
        {"NOVAFLUX at a fixed time",
         {"novaflux", "--frames", "1000", "--time", "21:30:00.00"},
         true},
        {"raw frames on standard output", {"scorcher", "--frames", "5", "--raw", "-"}, false},
        {"a file named twice",
         {"scorcher", "--png", dir + "/x.png", "--gif", dir + "/./x.png"},
         false},
        {"a folder not there", {"scorcher", "--png", dir + "/none/x.png"}, false},
        {"a bad count", {"scorcher", "--frames", "x", "--png", dir + "/x.png"}, false},
        {"no effect", {"--png", dir + "/x.png"}, false},
    };
    for (const run& c : runs) {
        SCOPED_TRACE(c.name);
        fxtest::procoptions o;
        o.args = c.args;
        if (c.files) {
            const auto more = outputs("linux");
            o.args.insert(o.args.end(), more.begin(), more.end());
        }
        const auto l = fxtest::runproc(FXCAPTURE_BIN, o);
        o.args = c.args;
        if (c.files) {
            const auto more = outputs("windows");
            o.args.insert(o.args.end(), more.begin(), more.end());
        }
        const auto w = runwine(exe("capture/fxcapture.exe"), o);
        EXPECT_TRUE(l.exited && w.exited);
        EXPECT_EQ(w.code, l.code) << w.err;
        EXPECT_TRUE(w.out == l.out) << w.out.size() << " bytes, Linux " << l.out.size();
        EXPECT_EQ(w.err, l.err);
        for (const std::string& k : kinds) {
            if (!c.files) continue;
            const std::string lf = fxtest::slurp(dir + "/linux." + k);
            EXPECT_GT(lf.size(), 1000u) << k;
            EXPECT_TRUE(fxtest::slurp(dir + "/windows." + k) == lf) << k;
            std::remove((dir + "/linux." + k).c_str());
            std::remove((dir + "/windows." + k).c_str());
        }
    }
    fxtest::procoptions v;
    v.args = {"scorcher", "--frames", "5", "--video", dir + "/x.mp4"};
    const auto w = runwine(exe("capture/fxcapture.exe"), v);
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.err, "fxcapture: video cannot be written: this Windows build has no FFmpeg\n");
    // A file replaced through a symbolic link: the link stays, its target gets the picture.
    const std::string target = dir + "/target.png", link = dir + "/link.png",
                      ref = dir + "/ref.png";
    {
        std::FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("old", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink("target.png", link.c_str()), 0);
    fxtest::procoptions r;
    r.args = {"scorcher", "--frames", "50", "--png", ref};
    EXPECT_EQ(fxtest::runproc(FXCAPTURE_BIN, r).code, 0);
    r.args = {"scorcher", "--frames", "50", "--png", link};
    EXPECT_EQ(runwine(exe("capture/fxcapture.exe"), r).code, 0);
    struct stat st {};
    EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_TRUE(fxtest::slurp(target) == fxtest::slurp(ref)) << "the target is not the picture";
    for (const std::string& f : {target, link, ref})
        std::remove(f.c_str());
    // Nothing is left behind: no output, no temporary file.
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "files left in " << dir;
}

// SCORCHER's first frames as fxcapture computes them (the same effect code, headless), with
// the palette then in effect: the pictures a window may show.
struct recorded : fxtest::quiethost {
    using quiethost::quiethost;
    void showscreen(const uint8_t* f) override {
        quiethost::showscreen(f);
        frames.emplace_back(f, f + frame::screensize);
    }
    std::vector<std::vector<uint8_t>> frames;
};

// The frame (1-based step) whose picture, through the Linux window's conversion at 1280x960,
// is exactly the screenshot's rows 32..991; 0 when none is.
int whichframe(const fxtest::image& im, const recorded& r) {
    const window::pixellayout rgb888{4, 0xff0000u, 0xff00u, 0xffu, 0};
    std::array<uint32_t, 256> lut{};
    window::buildlut(r.palette(), rgb888, lut);
    std::vector<uint32_t> pic(1280 * 960);
    for (size_t k = 0; k < r.frames.size(); ++k) {
        window::convertframe(r.frames[k].data(), lut, 4, pic.data(), 1280 * 4, 1280, 960);
        bool same = true;
        for (int y = 0; y < 960 && same; ++y)
            for (int x = 0; x < 1280 && same; ++x) {
                const frame::rgb c = im.at(x, y + 32);
                same =
                    pic[size_t(y) * 1280 + x] == (uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
            }
        if (same) return static_cast<int>(k + 1);
    }
    return 0;
}

class winewindow : public wine {
  protected:
    fxtest::child start(const std::string& program, bool stuffed = false) {
        fxtest::procoptions o;
        o.stuffed = stuffed;
        return fxtest::child(winebin(), wineoptions(program, o));
    }
    int xdotool(const std::string& args) { return shared->server.shell("xdotool " + args); }
    // The X window Wine made for the program's, by its title: its geometry, or none.
    std::optional<window::winrect> geometry(const char* title, std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            const std::string cmd = "DISPLAY=" + shared->server.display() +
                                    " xdotool search --onlyvisible --name '^" + title +
                                    "$' getwindowgeometry --shell 2>/dev/null";
            if (FILE* f = popen(cmd.c_str(), "r")) {
                int w = -1, x = 0, y = 0, wd = 0, ht = 0;
                char line[128];
                while (std::fgets(line, sizeof line, f)) {
                    std::sscanf(line, "WINDOW=%d", &w);
                    std::sscanf(line, "X=%d", &x);
                    std::sscanf(line, "Y=%d", &y);
                    std::sscanf(line, "WIDTH=%d", &wd);
                    std::sscanf(line, "HEIGHT=%d", &ht);
                }
                pclose(f);
                if (w > 0) return window::winrect{x, y, wd, ht};
            }
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }
    static void expectbanner(const fxtest::procresult& c, const char* title) {
        EXPECT_TRUE(c.exited);
        EXPECT_EQ(c.code, 0) << c.err;
        ASSERT_EQ(c.out.size(), 262u) << c.out << c.err;
        EXPECT_EQ(c.out.substr(46, 10), std::string(" ") + title + " ");
    }
};

TEST_F(winewindow, ScreenshotIsTheLinuxWindowsPictureOfAFrameAndEscEndsWithTheBanner) {
    recorded r({{400, 0x01}});
    try {
        frame::runeffect(scorcher::effect(), r, r);
    } catch (const fxtest::hostexit&) {
    }
    ASSERT_GE(r.frames.size(), 300u);
    fxtest::child c = start(exe("scorcher/scorcher.exe"));
    const auto g = geometry("SCORCHER", 20s);
    ASSERT_TRUE(g) << "no window titled SCORCHER";
    EXPECT_EQ(*g, (window::winrect{0, 0, 1280, 1024})) << "does not cover the screen";
    std::this_thread::sleep_for(1500ms);
    // A screenshot may catch a picture half drawn: a few tries.
    int found = 0;
    for (int k = 0; k < 4 && !found; ++k) {
        const fxtest::image im = shared->server.screenshot("scorcher");
        ASSERT_EQ(im.w, 1280);
        bool barsblack = true;
        for (int y : {0, 31, 992, 1023})
            for (int x = 0; x < 1280; ++x)
                barsblack = barsblack && im.at(x, y) == frame::rgb{0, 0, 0};
        EXPECT_TRUE(barsblack) << "the bars above and below are not black";
        found = whichframe(im, r);
    }
    EXPECT_GT(found, 0) << "the screen is no frame of the first 399 as the Linux window draws it";
    xdotool("key Escape");
    expectbanner(c.finish(20s), "SCORCHER");
}

TEST_F(winewindow, AltEnterTogglesA960x720WindowAndBackAndTheCloseButtonEndsLikeEsc) {
    // Standard output starts full: the banner's first write blocks, so the program is still
    // alive, held just after giving the window back.
    fxtest::child c = start(exe("scorcher/scorcher.exe"), true);
    ASSERT_TRUE(geometry("SCORCHER", 20s));
    std::this_thread::sleep_for(300ms);
    xdotool("key alt+Return");
    std::optional<window::winrect> g;
    // With no window manager Wine draws the frame itself: the X window is the client area's
    // 960x720 and a few pixels of border and caption.
    auto windowed = [&] { return g && g->w >= 960 && g->w <= 980 && g->h >= 720 && g->h <= 760; };
    for (int k = 0; k < 30 && !windowed(); ++k) {
        std::this_thread::sleep_for(100ms);
        g = geometry("SCORCHER", 1s);
    }
    ASSERT_TRUE(g);
    EXPECT_TRUE(windowed()) << g->w << "x" << g->h;
    xdotool("key alt+Return");
    for (int k = 0; k < 30 && !(g && g->w == 1280); ++k) {
        std::this_thread::sleep_for(100ms);
        g = geometry("SCORCHER", 1s);
    }
    EXPECT_EQ(g, (window::winrect{0, 0, 1280, 1024}));
    // The close button, as a window manager sends it: WM_DELETE_WINDOW, which Wine turns into
    // WM_CLOSE.
    Display* x = XOpenDisplay(shared->server.display().c_str());
    ASSERT_NE(x, nullptr);
    const std::string idcmd = "DISPLAY=" + shared->server.display() +
                              " xdotool search --onlyvisible --name '^SCORCHER$' | head -1";
    unsigned long id = 0;
    if (FILE* f = popen(idcmd.c_str(), "r")) {
        if (std::fscanf(f, "%lu", &id) != 1) id = 0;
        pclose(f);
    }
    ASSERT_NE(id, 0u);
    fxtest::sendclose(x, id);
    XCloseDisplay(x);
    bool gone = false;
    for (int k = 0; k < 50 && !gone; ++k)
        gone = !geometry("SCORCHER", 100ms);
    EXPECT_TRUE(gone) << "the window stays up while the banner is written";
    EXPECT_TRUE(c.running()) << "ended before writing the banner";
    expectbanner(c.finish(20s), "SCORCHER");
}

// The screensaver: /s covers the screen and a key ends it with 0 and nothing written; a /p
// window that is none, or an option it does not take, is one line and exit 1.
TEST_F(winewindow, ScreensaverFullScreenEndsOnAKeyAndABadWindowIsOneLine) {
    const std::string scr = exe("scorcher/scorcher.scr");
    fxtest::procoptions o;
    o.args = {"/s"};
    fxtest::child c(winebin(), wineoptions(scr, o));
    const auto g = geometry("SCORCHER", 20s);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (window::winrect{0, 0, 1280, 1024}));
    std::this_thread::sleep_for(500ms);
    xdotool("key a");
    const auto r = c.finish(20s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out + r.err, "");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/p", "12345"}, {"/P:12345"}, {"/p", "x1"}, {"/x"}}) {
        fxtest::procoptions b;
        b.args = args;
        const auto bad = runwine(scr, b);
        EXPECT_TRUE(bad.exited);
        EXPECT_EQ(bad.code, 1) << args[0];
        EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 1) << bad.out;
    }
}

// The preview and the settings as Windows' dialog drives them, from a Windows program of the
// tests' own (scrhost): /p fills the window it is given, follows it when resized and ends with
// 0 when it is destroyed; /c, /c:HWND and no argument show the message box and end with 0 once
// it is closed.
TEST_F(winewindow, PreviewFollowsItsWindowAndEndsWithItAndSettingsShowTheMessage) {
    const std::string host = exe("tests/scrhost.exe");
    for (const char* scr : {"scorcher/scorcher.scr", "novaflux/novaflux.scr"}) {
        SCOPED_TRACE(scr);
        fxtest::procoptions o;
        o.args = {"preview", exe(scr)};
        const auto p = runwine(host, o);
        EXPECT_EQ(p.code, 0) << p.out;
        // fills WxH: yes / follows to W2xH2: yes / ends with 0
        EXPECT_EQ(p.out.rfind("fills ", 0), 0u) << p.out;
        EXPECT_NE(p.out.find(": yes\nfollows to "), std::string::npos) << p.out;
        EXPECT_NE(p.out.find(": yes\nends with 0\n"), std::string::npos) << p.out;
        EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '\n'), 3) << p.out;
    }
    for (const char* arg : {"/c", "/C:HWND", ""}) {
        SCOPED_TRACE(arg);
        fxtest::procoptions o;
        o.args = {"settings", exe("scorcher/scorcher.scr"), arg};
        const auto p = runwine(host, o);
        EXPECT_EQ(p.code, 0) << p.out;
        EXPECT_EQ(p.out, "message: This screensaver has no settings.\nends with 0\n");
    }
}

// The console display in a console of its own, from scrhost: it draws half blocks there (Wine's
// console cannot show the picture itself: it prints the control sequences as text), Esc pressed
// in the console ends it with 0, the console's modes and code page are as they were, and the
// banner on its redirected output is the Linux build's.
TEST_F(winewindow, ConsoleDrawsHalfBlocksEndsOnEscAndLeavesTheConsoleAsItWas) {
    const std::string banner = tempfile("wine-console");
    for (const program& p : programs()) {
        SCOPED_TRACE(p.title);
        fxtest::procoptions l;
        l.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01"};
        const auto linux = fxtest::runproc(p.linux, l);
        fxtest::procoptions o;
        o.args = {"console", p.windows, banner};
        const auto w = runwine(exe("tests/scrhost.exe"), o);
        EXPECT_EQ(w.code, 0) << w.out;
        EXPECT_EQ(w.out, "draws half blocks: yes\nends with 0\nconsole as it was: yes\n");
        EXPECT_EQ(fxtest::slurp(banner), linux.out);
        std::remove(banner.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    shared = new world;
    ::testing::AddGlobalTestEnvironment(shared);
    return RUN_ALL_TESTS();
}
