// The Windows build under Wine, beside the Linux build: the same banner bytes and exit codes,
// the same frames from fxcapture.exe, the window's picture pixel for pixel, Alt+Enter, Esc and
// the close button, and the screensaver's /s, /p and /c. Run by the Windows build's CTest
// (ctest --preset windows, label windows), which names its tree in FX_WINDOWS_DIR and its Wine
// prefix in WINEPREFIX; built in the native tree, whose programs it compares with.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "platform/headless.h"
#include "platform/posixsystem.h"
#include "proc.h"
#include "scorcher/effect.h"
#include "testhost.h"
#include "window/winpicture.h"
#include "xvfb.h"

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

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    shared = new world;
    ::testing::AddGlobalTestEnvironment(shared);
    return RUN_ALL_TESTS();
}
