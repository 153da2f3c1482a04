// The world around the real novaflux and scorcher going wrong, end to end: standard output that
// fails, a frame buffer that cannot be had, and breaks in each phase. Where a terminal matters the
// program runs on a pseudo-terminal with the terminal display, and the terminal must be left as it
// was found: the same settings, the main screen back, the cursor visible.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

struct program {
    const char* path;
    const char* title;
};
const program programs[] = {{NOVAFLUX_BIN, "NOVAFLUX"}, {SCORCHER_BIN, "SCORCHER"}};

const std::string altenter = "\x1b[?1049h", altexit = "\x1b[?1049l";
const std::string cursorhide = "\x1b[?25l", cursorshow = "\x1b[?25h";
const std::string framestart = "\x1b[?2026h"; // every frame is one synchronized update

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t k = s.find(what); k != std::string::npos; k = s.find(what, k + 1))
        ++n;
    return n;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct ttyoptions {
    std::vector<std::string> env; // NAME=VALUE besides the terminal display's
    std::string stdoutpath;       // standard output to this file instead of a pipe
    bool closedpipe = false;      // standard output is a pipe whose reader has gone
    long fsizelimit = -1;         // RLIMIT_FSIZE in bytes
    bool pendingbreak = false;    // start with a SIGINT blocked and pending across exec
};

// A program on a 160x50 pseudo-terminal that is its controlling terminal, standard input and
// standard error's neighbour: standard output and error go to pipes (or as ttyoptions say), so
// what reaches the terminal is the display's alone.
class ttyrun {
  public:
    ttyrun(const char* path, const ttyoptions& opt) {
        winsize ws{};
        ws.ws_col = 160;
        ws.ws_row = 50;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
        tcgetattr(slave, &before);
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid = fork();
        if (pid == 0) child(path, opt, slave, out, err);
        close(out[1]);
        close(err[1]);
        outpipe = out[0];
        errpipe = err[0];
        for (int fd : {master, outpipe, errpipe})
            fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~ttyrun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, slave, outpipe, errpipe})
            if (fd >= 0) close(fd);
    }
    ttyrun(const ttyrun&) = delete;
    ttyrun& operator=(const ttyrun&) = delete;

    bool started() const { return pid > 0; }
    void signal(int sig) const { kill(pid, sig); }
    void type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the terminal until ok() holds or the limit passes; false then.
    template <class pred> bool until(pred ok, std::chrono::milliseconds limit) {
        const auto end = clk::now() + limit;
        while (!ok()) {
            if (clk::now() >= end || ended) return ok();
            pump(20ms);
        }
        return true;
    }
    // Waits for the end, reading everything meanwhile; the wait status, or nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        until([&] { return ended; }, limit);
        if (!ended) return std::nullopt;
        drain();
        return status;
    }
    bool running() {
        pump(0ms);
        return !ended;
    }

    std::string screen, out, err; // the terminal's, standard output's and error's bytes

    // The terminal's settings now equal those before the run.
    bool asfound() const {
        termios now{};
        tcgetattr(slave, &now);
        return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
               now.c_cflag == before.c_cflag && now.c_lflag == before.c_lflag &&
               cfgetispeed(&now) == cfgetispeed(&before) &&
               cfgetospeed(&now) == cfgetospeed(&before) &&
               std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
    }

  private:
    [[noreturn]] static void child(const char* path, const ttyoptions& opt, int slave, int out[2],
                                   int err[2]) {
        setsid();
        if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
        dup2(slave, 0);
        fxtest::childstdout(opt.stdoutpath, opt.closedpipe, out[1]);
        dup2(err[1], 2);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(s, SIG_DFL);
        fxtest::childfsize(opt.fsizelimit);
        if (opt.pendingbreak) {
            // A break that arrives before the program has set up its handlers.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            raise(SIGINT);
        }
        std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "LANG=C", "FX_DISPLAY=terminal",
                                         "COLORTERM=truecolor"};
        envs.insert(envs.end(), opt.env.begin(), opt.env.end());
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path), nullptr};
        execve(path, argv, envp.data());
        _exit(127);
    }

    static void readsome(int fd, std::string& into) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            into.append(buf, static_cast<size_t>(n));
    }
    void pump(std::chrono::milliseconds d) {
        pollfd p[3] = {{master, POLLIN, 0}, {outpipe, POLLIN, 0}, {errpipe, POLLIN, 0}};
        poll(p, 3, static_cast<int>(d.count()));
        readsome(master, screen);
        readsome(outpipe, out);
        readsome(errpipe, err);
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            pid = -1;
        }
    }
    void drain() {
        // The pipes' write ends closed with the program; the terminal holds what it wrote.
        for (int k = 0; k < 5; ++k)
            pump(10ms);
    }

    pid_t pid = -1;
    int master = -1, slave = -1, outpipe = -1, errpipe = -1;
    termios before{};
    bool ended = false;
    int status = 0;
};

// The terminal was taken over and given back: after the last switch to the alternate screen the
// main screen came back, as the very last thing written, and the cursor was shown again.
::testing::AssertionResult givenback(const std::string& screen) {
    const size_t enter = screen.rfind(altenter);
    if (enter == std::string::npos) return ::testing::AssertionFailure() << "never taken over";
    const size_t exit = screen.rfind(altexit);
    if (exit == std::string::npos || exit < enter)
        return ::testing::AssertionFailure() << "the main screen is not back";
    if (exit + altexit.size() != screen.size())
        return ::testing::AssertionFailure()
               << "written after the give-back: " << ::testing::PrintToString(screen.substr(exit));
    const size_t show = screen.rfind(cursorshow);
    const size_t hide = screen.rfind(cursorhide);
    if (show == std::string::npos || show < enter || (hide != std::string::npos && hide > show))
        return ::testing::AssertionFailure() << "the cursor is left hidden";
    return ::testing::AssertionSuccess();
}

// A file of this run's own, so runs from other build trees at the same time do not collide.
std::string tempfile(const std::string& name) {
    return ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".out";
}

bool exitedwith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The banner a run ended by Esc writes to a file: what a failing file must hold a prefix of.
std::string banner(const char* path) {
    const std::string file = tempfile("faults-banner");
    fxtest::procoptions o;
    o.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01"};
    o.stdoutpath = file;
    const auto r = fxtest::runproc(path, o);
    EXPECT_EQ(r.code, 0);
    std::string b = slurp(file);
    remove(file.c_str());
    return b;
}

TEST(faults, AFileThatTakesFewerBytesHoldsExactlyWhatItTookAndNothingAfter) {
    // The file is written in 128-byte buffers: the limit cuts the first, the second, or lets two
    // whole ones in and refuses the last 6 bytes (EFBIG, reported like any write error).
    struct limitcase {
        long limit;
        int code;
    };
    const limitcase cases[] = {{0, EFBIG}, {100, 101}, {200, 101}, {256, EFBIG}};
    const std::string file = tempfile("faults-limited");
    for (const auto& p : programs) {
        const std::string whole = banner(p.path);
        ASSERT_EQ(whole.size(), 262u);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.title) + ", limit " + std::to_string(c.limit));
            fxtest::procoptions o;
            o.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01"};
            o.stdoutpath = file;
            o.fsizelimit = c.limit;
            const auto r = fxtest::runproc(p.path, o);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_EQ(slurp(file), whole.substr(0, static_cast<size_t>(c.limit)))
                << "the file holds the bytes it took, the banner's first ones, and no diagnostic";
            EXPECT_NE(r.err.find("error " + std::to_string(c.code) + ":"), std::string::npos)
                << r.err;
            EXPECT_EQ(count(r.err, "\n"), 1u) << "one line: " << r.err;
        }
    }
    remove(file.c_str());
}

TEST(faults, FailingStandardOutputOnATerminalDisplayGivesTheTerminalBackFirst) {
    struct outcase {
        const char* name;
        ttyoptions opt;
        int code;
    };
    ttyoptions full, pipe, small;
    full.stdoutpath = "/dev/full";
    pipe.closedpipe = true;
    small.stdoutpath = tempfile("faults-tty-small");
    small.fsizelimit = 100;
    const outcase cases[] = {{"full device", full, ENOSPC},
                             {"pipe without reader", pipe, EPIPE},
                             {"size limit", small, 101}};
    for (const auto& p : programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.title) + ": " + c.name);
            ttyrun r(p.path, c.opt);
            ASSERT_TRUE(r.started());
            ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s))
                << "no frame on the terminal";
            r.type("\x1b");
            const auto status = r.wait(5s);
            ASSERT_TRUE(status) << "still running after Esc";
            EXPECT_TRUE(exitedwith(status, c.code)) << "status " << *status << ": " << r.err;
            EXPECT_NE(r.err.find("error " + std::to_string(c.code) + ":"), std::string::npos)
                << r.err;
            EXPECT_EQ(count(r.err, "\n"), 1u) << "one line: " << r.err;
            EXPECT_TRUE(givenback(r.screen));
            EXPECT_TRUE(r.asfound()) << "the terminal's settings changed";
        }
    }
    remove(small.stdoutpath.c_str());
}

TEST(faults, NoMemoryIs203WithTheTerminalNeverTakenOver) {
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        ttyoptions o;
        o.env = {"FX_FAULT=alloc"};
        ttyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        const auto status = r.wait(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(exitedwith(status, 203)) << "status " << *status;
        EXPECT_EQ(r.screen, "") << "the terminal was written to";
        EXPECT_TRUE(r.asfound()) << "the terminal's settings changed";
        EXPECT_NE(r.out.find("error 203"), std::string::npos) << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << "the diagnostic alone, no banner: " << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(faults, BreakDuringStartupOrShutdownEnds255Silently) {
    for (const auto& p : programs) {
        {
            SCOPED_TRACE(std::string(p.title) + ": start-up");
            ttyoptions o;
            o.pendingbreak = true;
            ttyrun r(p.path, o);
            ASSERT_TRUE(r.started());
            const auto status = r.wait(5s);
            ASSERT_TRUE(status) << "still running: the pending break went unseen";
            EXPECT_TRUE(exitedwith(status, 255)) << "status " << *status;
            EXPECT_EQ(r.screen, "") << "the terminal was taken over";
            EXPECT_TRUE(r.asfound());
            EXPECT_EQ(r.out, "") << "no banner";
            EXPECT_EQ(r.err, "") << "a break is silent";
        }
        {
            SCOPED_TRACE(std::string(p.title) + ": shutdown");
            ttyoptions o;
            o.env = {"FX_FAULT=break-at-shutdown"};
            ttyrun r(p.path, o);
            ASSERT_TRUE(r.started());
            ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
            r.type("\x1b");
            const auto status = r.wait(5s);
            ASSERT_TRUE(status) << "still running after Esc";
            EXPECT_TRUE(exitedwith(status, 255)) << "status " << *status;
            EXPECT_TRUE(givenback(r.screen));
            EXPECT_TRUE(r.asfound());
            EXPECT_EQ(r.out, "") << "no banner";
            EXPECT_EQ(r.err, "") << "a break is silent";
        }
    }
}

TEST(faults, BreakDuringTheAnimationIsIgnoredAndEscStillEndsWith0) {
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        ttyrun r(p.path, {});
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
        // Several breaks, landing in the retrace wait and between frames alike.
        for (int k = 0; k < 3; ++k) {
            r.signal(SIGINT);
            const size_t seen = count(r.screen, framestart);
            ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= seen + 3; }, 3s))
                << "frames stopped after a break";
        }
        ASSERT_TRUE(r.running());
        r.type("\x1b");
        const auto status = r.wait(5s);
        ASSERT_TRUE(status) << "still running after Esc";
        EXPECT_TRUE(exitedwith(status, 0)) << "status " << *status;
        EXPECT_EQ(r.out.size(), 262u) << "the banner";
        EXPECT_NE(r.out.find(p.title), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(givenback(r.screen));
        EXPECT_TRUE(r.asfound());
    }
}

// ---- the window display's X server

bool onpath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A private Xvfb on a display number it picks itself.
class xserver {
  public:
    ~xserver() { stop(); }
    bool start() {
        int p[2];
        if (pipe(p) != 0) return false;
        pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2})
                dup2(devnull, fd);
            close(p[0]);
            const std::string fd = std::to_string(p[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        std::string num;
        char ch = 0;
        pollfd pf{p[0], POLLIN, 0};
        while (poll(&pf, 1, 10000) > 0 && read(p[0], &ch, 1) == 1 && ch != '\n')
            num += ch;
        close(p[0]);
        display = ":" + num;
        return ch == '\n' && !num.empty();
    }
    // True once a window of that title is on the server.
    bool haswindow(const char* title) const {
        const std::string cmd = "DISPLAY=" + display + " timeout 10 xdotool search --sync --name " +
                                title + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    // Ends the server as a crash would, without a word to its clients.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::string display;

  private:
    pid_t pid = -1;
};

TEST(faults, AnXServerThatGoesAwayEndsTheWindowDisplayWithError1) {
#ifndef FX_HAVE_WINDOW
    GTEST_SKIP() << "built without the window display";
#endif
    if (!onpath("Xvfb") || !onpath("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/deps.sh test)";
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        xserver x;
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=window", "DISPLAY=" + x.display};
        o.timeout = 15;
        fxtest::procresult r;
        std::thread run([&] { r = fxtest::runproc(p.path, o); });
        const bool shown = x.haswindow(p.title);
        const auto gone = clk::now();
        x.stop();
        run.join();
        const auto took = clk::now() - gone;
        ASSERT_TRUE(shown) << "no window appeared: " << r.out << r.err;
        EXPECT_FALSE(r.timedout) << "still running after the server went away";
        EXPECT_LT(took, 3s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("error 1 in window: the connection to the X server was lost"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << "the diagnostic alone, no banner: " << r.out;
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
