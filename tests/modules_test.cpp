// The window display and the video writer are modules loaded only when wanted: headless,
// terminal and capture runs (and the tests themselves) map no SDL, X, sound or FFmpeg library; a
// window module that is missing or does not load makes auto fall back to the terminal and a
// forced window fail, a missing video module fails --video alone.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "proc.h"
#include "ptyrun.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The libraries only the window display brings: SDL, the X client libraries, sound servers.
std::vector<std::string> modulelibraries(const std::string& maps) {
    static const char* const names[] = {"libSDL",   "libX",       "libxcb",      "libasound",
                                        "libpulse", "libsndfile", "libpipewire", "retrofx-window"};
    std::vector<std::string> found;
    std::istringstream in(maps);
    for (std::string line; std::getline(in, line);) {
        const size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash + 1);
        for (const char* name : names)
            if (file.rfind(name, 0) == 0 && (found.empty() || found.back() != file))
                found.push_back(file);
    }
    return found;
}

// CPU time the process has used, in clock ticks (utime + stime of /proc/PID/stat).
long cputicks(pid_t pid) {
    const std::string stat = fxtest::slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// What a busy child maps once it has run well past its start-up (a tenth of a second of CPU).
std::string mapsoncebusy(fxtest::child& p) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (p.running() && cputicks(p.pid()) < 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return fxtest::slurp("/proc/" + std::to_string(p.pid()) + "/maps");
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += x + " ";
    return s;
}

TEST(modules, HeadlessTerminalAndCaptureRunsMapNoModuleLibrary) {
    // Each runs until stopped: an Esc far beyond the test's end, a capture far longer.
    struct runcase {
        const char* name;
        const char* path;
        std::vector<std::string> args, env;
    };
    const runcase cases[] = {
        {"novaflux headless", NOVAFLUX_BIN, {}, {"FX_DISPLAY=headless", "FX_KEYS=4000000000:01"}},
        {"scorcher headless", SCORCHER_BIN, {}, {"FX_DISPLAY=headless", "FX_KEYS=4000000000:01"}},
        {"fxcapture", FXCAPTURE_BIN, {"scorcher", "--frames", "1000000", "--raw", "/dev/null"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxtest::procoptions o;
        o.args = c.args;
        o.env = c.env;
        fxtest::child p(c.path, o);
        ASSERT_TRUE(p.started());
        const std::string maps = mapsoncebusy(p);
        ASSERT_TRUE(p.running()) << p.out.substr(0, 300) << p.err;
        ASSERT_NE(maps.find("libc.so"), std::string::npos) << "its maps were not read";
        EXPECT_EQ(joined(modulelibraries(maps)), "");
    }

    // In a terminal, with no graphical display named: maps read once it has drawn.
    fxtest::ptyoptions o;
    o.terminaldisplay = false;
    o.env = {"TERM=xterm-256color", "COLORTERM=truecolor"};
    fxtest::ptyrun r(NOVAFLUX_BIN, o);
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.until([&] { return r.screen.find("\x1b[?1049h") != std::string::npos; }, 10s))
        << "the terminal was not drawn on: " << r.out << r.err;
    EXPECT_EQ(joined(modulelibraries(fxtest::slurp("/proc/" + std::to_string(r.pid()) + "/maps"))),
              "");

    // The tests link the window's picture conversion, not the display (the capture test alone
    // links the video writer, to drive it in-process).
    EXPECT_EQ(joined(modulelibraries(fxtest::slurp("/proc/self/maps"))), "");
}

TEST(modules, WithoutItsVideoModuleFxcaptureRefusesVideoInOneLineAndWritesTheRest) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("fxvideo." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path program = dir / "fxcapture";
    fs::copy_file(FXCAPTURE_BIN, program);
    fxtest::procoptions o;
    o.args = {"scorcher", "--frames", "3", "--video", (dir / "a.mkv").string()};
    auto r = fxtest::runproc(program, o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("video cannot be written"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_FALSE(fs::exists(dir / "a.mkv"));
    o.args = {"scorcher", "--frames", "3", "--png", (dir / "a.png").string()};
    r = fxtest::runproc(program, o);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "a.png"));
    fs::remove_all(dir);
}

#ifdef FX_HAVE_WINDOW

TEST(modules, BothProgramsLoadTheModuleWithEverySymbolItNeeds) {
    // The module is bound at once (RTLD_NOW): a core or platform symbol the program does not
    // export would fail the load. With no display to open, a loaded module gets as far as that.
    for (const char* path : {NOVAFLUX_BIN, SCORCHER_BIN}) {
        SCOPED_TRACE(path);
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=window"};
        const auto r = fxtest::runproc(path, o);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE((r.out + r.err).find("no graphical display can be opened"), std::string::npos)
            << r.out << r.err;
    }
}

TEST(modules, MissingOrBrokenModuleFallsBackToTheTerminalAndFailsAForcedWindow) {
    if (!fxtest::onpath("Xvfb")) GTEST_SKIP() << "needs Xvfb (scripts/deps.sh test)";
    // A live X server, so the only thing that fails is loading the module.
    fxtest::xvfb x;
    ASSERT_TRUE(x.start(640, 480)) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + x.display();

    // Any file dlopen refuses takes the path a module whose SDL is missing takes.
    const std::pair<const char*, fxtest::module> layouts[] = {
        {"no module", fxtest::module::none},
        {"a module that does not load", fxtest::module::broken}};
    for (const auto& [name, module] : layouts) {
        SCOPED_TRACE(name);
        const fs::path root =
            fs::path(::testing::TempDir()) / ("fxmodule." + std::to_string(getpid()) + "." + name);
        fs::remove_all(root);
        const std::string program = fxtest::installcopy(root, SCORCHER_BIN, module);

        fxtest::procoptions forced;
        forced.env = {"FX_DISPLAY=window", display};
        const auto r = fxtest::runproc(program, forced);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1);
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find("the window display cannot be loaded"), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line: " << said;

        fxtest::ptyoptions o;
        o.terminaldisplay = false;
        o.onpty = true;
        o.env = {"TERM=xterm-256color", display};
        fxtest::ptyrun t(program.c_str(), o);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.until([&] { return t.screen.find("\x1b[?1049h") != std::string::npos; }, 10s))
            << "the terminal was not drawn on: " << t.screen.substr(0, 300);
        ASSERT_TRUE(t.type("\x1b"));
        const auto ended = t.wait(10s);
        ASSERT_TRUE(ended) << "still running after Esc";
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << t.screen.substr(0, 300);
        EXPECT_EQ(t.screen.find("error"), std::string::npos) << "an error instead of a fall-back";
        fs::remove_all(root);
    }
}

#endif

} // namespace
