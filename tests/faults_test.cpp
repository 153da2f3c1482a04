// The world around the real novaflux and scorcher going wrong, end to end: standard output that
// fails, a frame buffer that cannot be had, and breaks in each phase. Where a terminal matters the
// program runs on a pseudo-terminal with the terminal display, and the terminal must be left as it
// was found: the same settings, the main screen back, the cursor visible.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "modelterm.h"
#include "proc.h"
#include "programs.h"
#include "ptyrun.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

using fxtest::program;
using fxtest::programs;

const std::string altenter = "\x1b[?1049h", altexit = "\x1b[?1049l";
const std::string cursorhide = "\x1b[?25l", cursorshow = "\x1b[?25h";
const std::string framestart = "\x1b[?2026h"; // every frame is one synchronized update

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t k = s.find(what); k != std::string::npos; k = s.find(what, k + 1))
        ++n;
    return n;
}

using fxtest::ptyoptions;
using fxtest::ptyrun;
using fxtest::slurp;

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
        ptyoptions opt;
        int code;
    };
    ptyoptions full, pipe, small;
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
            ptyrun r(p.path, c.opt);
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
        ptyoptions o;
        o.env = {"FX_FAULT=alloc"};
        ptyrun r(p.path, o);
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
            ptyoptions o;
            o.pendingbreak = true;
            ptyrun r(p.path, o);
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
            ptyoptions o;
            o.env = {"FX_FAULT=break-at-shutdown"};
            ptyrun r(p.path, o);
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
        ptyrun r(p.path, {});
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
        EXPECT_TRUE(fxtest::escends(r, p.title));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(givenback(r.screen));
        EXPECT_TRUE(r.asfound());
    }
}

// Whether the process waits on its standard output, by the kernel's account: in a write to it, or
// in the ppoll that waits for room there (the only one once the display is given back); nullopt
// where the system gives none.
std::optional<bool> waitsonoutput(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string call, first;
    if (!(f >> call)) return std::nullopt;
    f >> first;
    return (call == std::to_string(SYS_write) && first == "0x1") ||
           call == std::to_string(SYS_ppoll);
}

TEST(faults, TermWhileTheBannerWaitsOnAFullPipeEndsByTheSignal) {
    if (!waitsonoutput(getpid())) GTEST_SKIP() << "the system does not say where a process waits";
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        // Esc at once; the banner's first write then waits on a pipe that nobody reads.
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01"};
        o.stuffed = true;
        fxtest::child c(p.path, o);
        ASSERT_TRUE(c.started());
        bool blocked = false;
        for (auto end = clk::now() + 10s; clk::now() < end && !blocked;
             std::this_thread::sleep_for(10ms))
            blocked = waitsonoutput(c.pid()).value_or(false);
        ASSERT_TRUE(blocked) << "never came to wait in the banner's write";
        c.signal(SIGTERM);
        const auto status = c.wait(3s, false);
        ASSERT_TRUE(status) << "still waiting on the pipe after SIGTERM";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
    }
}

// ---- job control and signals

// The terminal is in the program's raw settings.
bool rawnow(const ptyrun& r) {
    const termios t = r.settings();
    return !(t.c_lflag & (ICANON | ECHO | ISIG)) && t.c_cc[VMIN] == 0;
}

TEST(faults, StoppedAndContinuedTheTerminalIsGivenBackThenTakenAgainAndRedrawn) {
    // The three stops a program can see coming, and SIGSTOP, which it cannot: then only the
    // continue tells it to take the terminal again over what the shell put back.
    const int stops[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP};
    for (const auto& p : programs) {
        for (int sig : stops) {
            SCOPED_TRACE(std::string(p.title) + ": " + strsignal(sig));
            ptyoptions o;
            o.asajob = true;
            ptyrun r(p.path, o);
            ASSERT_TRUE(r.started());
            ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
            // Twice: the second stop finds the handler the first one put back.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round == 0 ? "the first stop" : "the second stop");
                r.signal(sig);
                ASSERT_TRUE(r.until([&] { return r.stopped(); }, 5s)) << "it did not stop";
                r.read(100ms);
                if (sig != SIGSTOP) {
                    EXPECT_TRUE(givenback(r.screen))
                        << "the terminal is not given back while stopped";
                    EXPECT_TRUE(r.asfound())
                        << "the settings from before are not back while stopped";
                }
                // As a shell does on a stop, and then on fg.
                r.putback();
                const size_t mark = r.screen.size();
                r.signal(SIGCONT);
                ASSERT_TRUE(r.until([&] { return !r.stopped() && rawnow(r); }, 5s))
                    << "not raw again after the continue";
                ASSERT_TRUE(
                    r.until([&] { return count(r.screen.substr(mark), framestart) >= 3; }, 5s))
                    << "no frames after the continue";
                const std::string after = r.screen.substr(mark);
                EXPECT_NE(after.find(altenter), std::string::npos)
                    << "the alternate screen is not back";
                EXPECT_NE(after.find(cursorhide), std::string::npos)
                    << "the cursor is not hidden again";
                EXPECT_NE(after.find("\x1b[2J"), std::string::npos)
                    << "the picture is not redrawn whole";
            }
            // Ctrl-Z typed is a key like any other: the run goes on.
            r.type("\x1a");
            const size_t seen = count(r.screen, framestart);
            EXPECT_TRUE(r.until([&] { return count(r.screen, framestart) >= seen + 3; }, 3s));
            EXPECT_FALSE(r.stopped());
            EXPECT_TRUE(fxtest::escends(r, p.title));
            EXPECT_TRUE(givenback(r.screen));
            EXPECT_TRUE(r.asfound());
        }
    }
}

TEST(faults, ContinuedInTheBackgroundItLeavesTheTerminalAloneUntilBroughtBack) {
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        ptyoptions o;
        o.asajob = true;
        ptyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
        r.signal(SIGTSTP);
        ASSERT_TRUE(r.until([&] { return r.stopped(); }, 5s));
        // The shell takes the terminal back, then bg.
        ASSERT_TRUE(r.foreground(false));
        r.putback();
        r.read(50ms);
        const size_t mark = r.screen.size();
        r.signal(SIGCONT);
        // Taking the terminal over from the background raises SIGTTOU: it stops again.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(r.until([&] { return r.stopped(); }, 5s)) << "it runs on in the background";
        r.read(100ms);
        EXPECT_EQ(r.screen.substr(mark), "") << "it wrote to a terminal that is not its own";
        EXPECT_TRUE(r.asfound()) << "it changed the settings of a terminal that is not its own";
        // fg.
        ASSERT_TRUE(r.foreground(true));
        r.signal(SIGCONT);
        ASSERT_TRUE(r.until([&] { return !r.stopped() && rawnow(r); }, 5s));
        ASSERT_TRUE(r.until([&] { return count(r.screen.substr(mark), framestart) >= 3; }, 5s));
        EXPECT_TRUE(fxtest::escends(r, p.title));
        EXPECT_TRUE(givenback(r.screen));
        EXPECT_TRUE(r.asfound());
    }
}

TEST(faults, EveryFatalSignalGivesTheTerminalBackAndEndsByThatSignal) {
    // Asking to end (SIGQUIT from timeout -s QUIT, the user signals, timers, a real-time one),
    // and the crash signals, which restore the terminal inside their handler.
    const int fatal[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN,
                         SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS};
    int k = 0;
    for (int sig : fatal) {
        const program& p = programs[k++ % 2];
        SCOPED_TRACE(std::string(p.title) + ": " + strsignal(sig));
        ptyrun r(p.path, {});
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
        r.signal(sig);
        const auto status = r.wait(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status;
        EXPECT_TRUE(givenback(r.screen));
        EXPECT_TRUE(r.asfound());
        EXPECT_EQ(r.out, "") << "no banner";
    }
}

TEST(faults, GivenBackAfterEscTheTerminalGetsNoStrayEndOfASynchronizedUpdate) {
    // kitty logs a warning for each end of a synchronized update that none was open for.
    int k = 0;
    for (const char* picture : {"blocks", "sixel", "kitty"}) {
        const program& p = programs[k++ % 2];
        SCOPED_TRACE(std::string(p.title) + " in " + picture);
        ptyoptions o;
        o.env = {std::string("FX_TERMINAL=") + picture};
        ptyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return r.screen.size() > 50'000; }, 5s));
        ASSERT_TRUE(fxtest::escends(r, p.title));
        fxtest::modelterm m;
        m.feed(r.screen);
        EXPECT_TRUE(m.givenback());
        EXPECT_EQ(m.strayends, 0);
    }
}

TEST(faults, ACrashWhileTheTerminalIsBehindStillGivesItBack) {
    // The terminal stops reading for a second, as a stuck one does (an xterm held by SIGSTOP):
    // its buffer fills in the middle of a frame, then the crash comes and the terminal reads
    // again. The handler must wait for it, end the sequence the frame was cut in and restore.
    struct crashcase {
        const char* picture;
        int sig;
    };
    const crashcase cases[] = {
        {"blocks", SIGSEGV}, {"sixel", SIGABRT}, {"kitty", SIGSEGV}, {"sixel", SIGBUS}};
    int k = 0;
    for (const auto& c : cases) {
        const program& p = programs[k++ % 2];
        SCOPED_TRACE(std::string(p.title) + " in " + c.picture + ": " + strsignal(c.sig));
        ptyoptions o;
        o.env = {std::string("FX_TERMINAL=") + c.picture};
        ptyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        // Some frames in: a picture of any kind is tens of kilobytes.
        ASSERT_TRUE(r.until([&] { return r.screen.size() > 100'000; }, 5s));
        std::this_thread::sleep_for(1s);
        r.signal(c.sig);
        const auto status = r.wait(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.sig) << "status " << *status;
        fxtest::modelterm m;
        m.feed(r.screen);
        EXPECT_TRUE(m.givenback());
        EXPECT_TRUE(r.asfound());
    }
}

TEST(faults, ASignalIgnoredAtStartStaysIgnored) {
    // nohup ignores SIGHUP; a script's background job inherits SIGINT ignored.
    struct ignorecase {
        int sig;
        std::vector<std::string> env;
    };
    const ignorecase cases[] = {
        {SIGHUP, {}}, {SIGTERM, {}}, {SIGQUIT, {}}, {SIGINT, {"FX_FAULT=break-at-shutdown"}}};
    for (const auto& c : cases) {
        const program& p = programs[c.sig % 2];
        SCOPED_TRACE(std::string(p.title) + ": " + strsignal(c.sig));
        ptyoptions o;
        o.ignored = {c.sig};
        o.env = c.env;
        ptyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
        r.signal(c.sig);
        const size_t seen = count(r.screen, framestart);
        EXPECT_TRUE(r.until([&] { return count(r.screen, framestart) >= seen + 3; }, 3s))
            << "frames stopped";
        EXPECT_TRUE(fxtest::escends(r, p.title));
        EXPECT_TRUE(r.asfound());
    }
}

TEST(faults, AnEndRequestJustBeforeABlockingBannerWriteIsActedOnAtOnce) {
    // Standard output is a full pipe nobody reads, so the banner's write blocks; term-at-write
    // raises SIGTERM just before it, after the shell's last look at the signals.
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01", "FX_FAULT=term-at-write"};
        o.stuffed = true;
        fxtest::child c(p.path, o);
        ASSERT_TRUE(c.started());
        const auto status = c.wait(5s, false);
        ASSERT_TRUE(status) << "still blocked in the banner's write";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    }
}

// ---- descriptors, keys, character set, environment

TEST(faults, ClosedStandardDescriptorsAreNeverTakenByTheProgram) {
    struct closedcase {
        std::vector<int> closed;
        int code;
    };
    const closedcase cases[] = {{{1}, EBADF}, {{0, 2}, 0}, {{0, 1, 2}, EBADF}};
    for (const auto& p : programs) {
        for (const auto& c : cases) {
            std::string name;
            for (int fd : c.closed)
                name += std::to_string(fd) + " ";
            SCOPED_TRACE(std::string(p.title) + ": closed " + name);
            ptyoptions o;
            o.closed = c.closed;
            ptyrun r(p.path, o);
            ASSERT_TRUE(r.started());
            ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
            r.type("\x1b");
            const auto status = r.wait(5s);
            ASSERT_TRUE(status) << "still running after Esc";
            EXPECT_TRUE(exitedwith(status, c.code)) << "status " << *status << ": " << r.err;
            EXPECT_TRUE(givenback(r.screen)) << "the banner or a diagnostic reached the terminal";
            EXPECT_TRUE(r.asfound());
            const bool errclosed = std::count(c.closed.begin(), c.closed.end(), 2) > 0;
            if (c.code == 0) {
                EXPECT_EQ(r.out.size(), 262u);
            } else if (!errclosed) {
                EXPECT_NE(r.err.find("error 9:"), std::string::npos) << r.err;
            }
        }
    }
}

TEST(faults, EscAfterAnUnfinishedSequenceStillEnds) {
    // Alt+Shift+O and Alt+[ then [: the start of a sequence that never comes whole.
    for (const char* start : {"\x1bO", "\x1b[[", "\x1b[", "\x1b[1;"}) {
        const program& p = programs[std::string(start).size() % 2];
        SCOPED_TRACE(std::string(p.title) + ": " + ::testing::PrintToString(start));
        ptyrun r(p.path, {});
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
        r.type(start);
        const size_t seen = count(r.screen, framestart);
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= seen + 5; }, 5s));
        EXPECT_TRUE(fxtest::escends(r, p.title)) << "Esc was swallowed";
    }
}

TEST(faults, BannerAndPictureUseOneCharacterSet) {
    // Locales containers run with: C, none at all, a UTF-8 one that is not installed; and one of
    // another character set, where both keep to ASCII.
    struct localecase {
        std::vector<std::string> env;
        bool utf8;
    };
    const localecase cases[] = {{{"LC_ALL=C"}, true},
                                {{"LANG"}, true},
                                {{"LANG=en_US.UTF-8", "LC_ALL"}, true},
                                {{"LC_ALL=C.UTF-8"}, true},
                                {{"LANG=en_US.ISO-8859-1", "LC_ALL"}, false}};
    const std::string halfblock = "\u2580", corner = "\u2554\u2550";
    auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
    };
    for (const auto& c : cases) {
        const program& p = programs[c.env[0].size() % 2];
        SCOPED_TRACE(std::string(p.title) + ": " + c.env[0]);
        ptyoptions o;
        o.env = c.env;
        o.onpty = true;
        ptyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
        r.type("\x1b");
        const auto status = r.wait(5s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(exitedwith(status, 0));
        const size_t back = r.screen.rfind(altexit);
        ASSERT_NE(back, std::string::npos);
        const std::string picture = r.screen.substr(0, back), after = r.screen.substr(back);
        EXPECT_EQ(after.find("\xc9\xcd"), std::string::npos) << "raw code page 437 on a terminal";
        if (c.utf8) {
            EXPECT_NE(picture.find(halfblock), std::string::npos) << "the picture is not UTF-8";
            EXPECT_NE(after.find(corner), std::string::npos)
                << "the banner is not UTF-8: " << ::testing::PrintToString(after.substr(0, 80));
        } else {
            EXPECT_TRUE(ascii(picture)) << "the picture is not ASCII";
            EXPECT_TRUE(ascii(after)) << "the banner is not ASCII";
            EXPECT_NE(after.find("+-[Qm]---"), std::string::npos)
                << ::testing::PrintToString(after.substr(0, 80));
        }
    }
}

TEST(faults, HelpAndVersionIntoAPipeWithoutReaderAre32AndOneLine) {
    // As the banner: SIGPIPE does not kill, the write fails with EPIPE.
    for (const auto& p : programs) {
        for (const char* arg : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(p.title) + " " + arg);
            fxtest::procoptions o;
            o.args = {arg};
            o.closedpipe = true;
            const auto r = fxtest::runproc(p.path, o);
            EXPECT_TRUE(r.exited) << "killed by signal " << r.code;
            EXPECT_EQ(r.code, EPIPE);
            EXPECT_EQ(
                r.err.rfind(std::string(p.name) + ": error 32: cannot write to standard output", 0),
                0u)
                << r.err;
            EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        }
    }
}

TEST(faults, AHugeArgumentIsCutShortInItsOneLineOfError) {
    // 100 KB echoed whole would flood the user's terminal. "a" then two-byte characters, so the
    // 64th byte falls inside one: the cut goes back to its start.
    const std::string huge(100'000, 'x');
    std::string accents = "a";
    for (int k = 0; k < 100; ++k)
        accents += "\xc3\xa9";
    const std::string shown31 = "'a" + accents.substr(1, 62) + "'...";
    struct hugecase {
        const char* path;
        std::vector<std::string> args;
        std::string shown; // what the line holds of it
    };
    const hugecase cases[] = {
        {programs[1].path, {"--" + huge}, "'--" + std::string(62, 'x') + "'..."},
        {programs[0].path, {huge}, "'" + std::string(64, 'x') + "'..."},
        {programs[1].path, {"--window-id=" + huge}, "'" + std::string(64, 'x') + "'..."},
        {programs[0].path, {accents}, shown31},
        {FXCAPTURE_BIN, {"--" + huge}, "'--" + std::string(62, 'x') + "'..."},
        {FXCAPTURE_BIN, {huge}, "'" + std::string(64, 'x') + "'..."},
        {FXCAPTURE_BIN,
         {"scorcher", "--png", "a.png", "--frames", huge},
         "'" + std::string(64, 'x') + "'..."},
        {FXCAPTURE_BIN, {accents}, shown31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.args.back().substr(0, 20));
        fxtest::procoptions o;
        o.args = c.args;
        o.env = {"FX_DISPLAY=headless", "FX_KEYS=3:01"};
        const auto r = fxtest::runproc(c.path, o);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(count(r.err, "\n"), 1u);
        EXPECT_LT(r.err.size(), 200u) << r.err.substr(0, 200);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err.substr(0, 200);
        EXPECT_EQ(r.out, "");
    }
}

TEST(faults, TestVariablesWithBadValuesAreRefusedBeforeTheDisplay) {
    struct envcase {
        std::vector<std::string> env;
        const char* names; // what the diagnostic must name
    };
    const envcase cases[] = {
        {{"FX_DISPLAY=headless"}, "FX_KEYS"},
        {{"FX_DISPLAY=headless", "FX_KEYS=5:1c,9:81,9:10"}, "FX_KEYS"},
        {{"FX_DISPLAY=headless", "FX_KEYS=3:01,x"}, "FX_KEYS"},
        {{"FX_DISPLAY=bogus"}, "FX_DISPLAY"},
        {{"FX_FAULT=bogus"}, "FX_FAULT"},
        {{"FX_FAULT=ALLOC"}, "FX_FAULT"},
        {{"FX_FAULT=alloc,break-at-shutdown"}, "FX_FAULT"},
        {{"FX_STATS=yes"}, "FX_STATS"},
    };
    for (const auto& c : cases) {
        const program& p = programs[c.env.back().size() % 2];
        SCOPED_TRACE(std::string(p.title) + ": " + c.env.back());
        // On a terminal, which must not be touched; headless unless the case names a display.
        ptyoptions o;
        o.env = c.env;
        ptyrun r(p.path, o);
        ASSERT_TRUE(r.started());
        const auto status = r.wait(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(exitedwith(status, 2)) << "status " << *status;
        EXPECT_EQ(r.screen, "") << "the terminal was written to";
        EXPECT_TRUE(r.asfound());
        EXPECT_NE(r.out.find(c.names), std::string::npos) << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << r.out;
    }
}

TEST(faults, NoLibraryWritesToTheUsersTerminal) {
#ifndef FX_HAVE_WINDOW
    GTEST_SKIP() << "built without the window display";
#endif
    // A stale WAYLAND_DISPLAY with no XDG_RUNTIME_DIR: the Wayland library complains on
    // standard error as the window display is tried, before the fall-back.
    const std::vector<std::string> stale = {"WAYLAND_DISPLAY=wayland-fx-gone", "XDG_RUNTIME_DIR",
                                            "DISPLAY"};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        {
            SCOPED_TRACE("no display at all");
            fxtest::procoptions o;
            o.env = stale;
            const auto r = fxtest::runproc(p.path, o);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "") << "a library spoke";
            EXPECT_EQ(count(r.out, "\n"), 1u) << "the program's own diagnostic alone: " << r.out;
        }
        {
            SCOPED_TRACE("the fall-back to the terminal");
            ptyoptions o;
            o.terminaldisplay = false;
            o.env = stale;
            ptyrun r(p.path, o);
            ASSERT_TRUE(r.started());
            ASSERT_TRUE(r.until([&] { return count(r.screen, framestart) >= 2; }, 5s));
            EXPECT_TRUE(fxtest::escends(r, p.title));
            EXPECT_EQ(r.err, "") << "a library spoke";
        }
    }
}

// ---- fxcapture's output files and signals

// A directory of the test's own, emptied and removed at the end.
class scratch {
  public:
    scratch() {
        std::string t = ::testing::TempDir() + "faultsXXXXXX";
        if (mkdtemp(t.data())) path = t + "/";
    }
    ~scratch() {
        std::string cmd = "rm -rf '" + path + "'";
        if (!path.empty()) [[maybe_unused]]
            int rc = std::system(cmd.c_str());
    }
    // Every name in it, hidden ones included, sorted; subdirectories as "sub/name".
    std::vector<std::string> names(const std::string& sub = "") const {
        std::vector<std::string> all;
        if (DIR* d = opendir((path + sub).c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    all.push_back(sub + e->d_name);
            closedir(d);
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    std::string path;
};

const std::string pngsignature = "\x89PNG\r\n\x1a\n";

fxtest::procresult fxcapture(const std::vector<std::string>& args, const std::string& cwd = "",
                             std::vector<std::string> env = {}, std::vector<int> closed = {}) {
    fxtest::procoptions o;
    o.args = args;
    o.env = std::move(env);
    o.closed = std::move(closed);
    if (cwd.empty()) return fxtest::runproc(FXCAPTURE_BIN, o);
    // Relative names are taken from the scratch directory.
    o.args.insert(o.args.begin(), {"-C", cwd, FXCAPTURE_BIN});
    return fxtest::runproc("/usr/bin/env", o);
}

// The run as an ordinary user would make it, from cwd: as root every file may be written and
// every owner kept, so a root test runs it as nobody.
fxtest::procresult fxcaptureunprivileged(const std::vector<std::string>& args,
                                         const std::string& cwd) {
    if (geteuid() != 0) return fxcapture(args, cwd);
    fxtest::procoptions o;
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", "-C", cwd,
              FXCAPTURE_BIN};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return fxtest::runproc("/usr/bin/setpriv", o);
}

mode_t modeof(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(faults, CaptureReplacesAFileInPlaceOfItselfKeepingItsMode) {
    // How the output is named, and what must hold afterwards (names relative to the directory).
    struct filecase {
        const char* name;
        void (*setup)(const std::string& dir);
        const char* arg;      // the --png argument
        const char* written;  // where the picture must land
        mode_t mode;          // its mode afterwards
        bool another = false; // the file is root's, replaced by an ordinary user
    };
    const std::string longname(250, 'n');
    static std::string longarg;
    longarg = longname + ".png";
    const filecase cases[] = {
        {"a private file stays private",
         [](const std::string& d) {
             std::ofstream(d + "p.png") << "old";
             chmod((d + "p.png").c_str(), 0600);
         },
         "p.png", "p.png", 0600},
        {"a group-readable file keeps its mode",
         [](const std::string& d) {
             std::ofstream(d + "g.png") << "old";
             chmod((d + "g.png").c_str(), 0640);
         },
         "g.png", "g.png", 0640},
        {"a link's target is written, beside it",
         [](const std::string& d) {
             mkdir((d + "sub").c_str(), 0755);
             std::ofstream(d + "sub/t.png") << "old";
             chmod((d + "sub/t.png").c_str(), 0600);
             [[maybe_unused]] int rc = symlink("sub/t.png", (d + "l.png").c_str());
         },
         "l.png", "sub/t.png", 0600},
        {"a relative link is read from its own folder",
         [](const std::string& d) {
             mkdir((d + "sub").c_str(), 0755);
             std::ofstream(d + "sub/t.png") << "old";
             chmod((d + "sub/t.png").c_str(), 0600);
             [[maybe_unused]] int rc = symlink("t.png", (d + "sub/l.png").c_str());
         },
         "sub/l.png", "sub/t.png", 0600},
        {"another owner's file loses the group's bits with the group",
         [](const std::string& d) {
             chmod(d.c_str(), 0777);
             std::ofstream(d + "o.png") << "old";
             chmod((d + "o.png").c_str(), 0666);
         },
         "o.png", "o.png", 0606, true},
        {"a link to a file not there yet creates it",
         [](const std::string& d) {
             mkdir((d + "sub").c_str(), 0755);
             [[maybe_unused]] int rc = symlink("sub/new.png", (d + "l.png").c_str());
         },
         "l.png", "sub/new.png", 0644},
        {"a name of 250 bytes", [](const std::string&) {}, longarg.c_str(), longarg.c_str(), 0644},
    };
    const mode_t mask = umask(022);
    const char* skipped = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.another && geteuid() != 0) {
            skipped = c.name;
            continue;
        }
        scratch d;
        c.setup(d.path);
        const std::vector<std::string> args = {"scorcher", "--png", c.arg};
        const auto r = c.another ? fxcaptureunprivileged(args, d.path) : fxcapture(args, d.path);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(slurp(d.path + c.written).substr(0, 8), pngsignature);
        EXPECT_EQ(modeof(d.path + c.written), c.mode);
        struct stat st {};
        if (std::string(c.arg) != c.written) {
            EXPECT_EQ(lstat((d.path + c.arg).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        }
        // Nothing left beside the files: no temporary file.
        auto after = d.names();
        if (std::find(after.begin(), after.end(), "sub") != after.end()) {
            const auto inner = d.names("sub/");
            after.insert(after.end(), inner.begin(), inner.end());
        }
        for (const auto& n : after)
            EXPECT_NE(n[n.rfind('/') + 1], '.') << "left behind: " << n;
    }
    umask(mask);
    if (skipped) GTEST_SKIP() << "not run: '" << skipped << "' needs root, to own the file";
}

TEST(faults, CaptureRefusesAFileItMayNotWriteAndTheSameFileTwice) {
    {
        SCOPED_TRACE("a read-only file");
        scratch d;
        // Writable for everyone, so only the file's own mode can refuse it.
        chmod(d.path.c_str(), 0777);
        std::ofstream(d.path + "ro.png") << "old";
        chmod((d.path + "ro.png").c_str(), 0444);
        const auto r = fxcaptureunprivileged({"scorcher", "--png", "ro.png"}, d.path);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err, "fxcapture: cannot open ro.png: Permission denied\n");
        EXPECT_TRUE(slurp(d.path + "ro.png") == "old") << "the read-only file was replaced";
        EXPECT_EQ(d.names(), std::vector<std::string>{"ro.png"});
    }
    {
        SCOPED_TRACE("a writable file in a folder that is not");
        scratch d;
        std::ofstream(d.path + "rw.png") << "old";
        chmod((d.path + "rw.png").c_str(), 0666);
        chmod(d.path.c_str(), 0555);
        const auto r = fxcaptureunprivileged({"scorcher", "--png", "rw.png"}, d.path);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err,
                  "fxcapture: cannot make the temporary file beside rw.png: Permission denied\n");
        EXPECT_TRUE(slurp(d.path + "rw.png") == "old") << "the file was replaced";
        EXPECT_EQ(d.names(), std::vector<std::string>{"rw.png"});
        chmod(d.path.c_str(), 0755);
    }
    struct twice {
        const char* name;
        std::vector<std::string> args;
    };
    const twice cases[] = {
        {"the same name", {"--png", "a.png", "--gif", "a.png"}},
        {"another spelling", {"--raw", "a.png", "--png", "./a.png"}},
        {"a link and its target", {"--png", "l.png", "--gif", "sub/t.png"}},
        {"two hard links", {"--png", "sub/t.png", "--gif", "h.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch d;
        mkdir((d.path + "sub").c_str(), 0755);
        std::ofstream(d.path + "sub/t.png") << "old";
        [[maybe_unused]] int rc = symlink("sub/t.png", (d.path + "l.png").c_str());
        rc = link((d.path + "sub/t.png").c_str(), (d.path + "h.png").c_str());
        std::vector<std::string> args = {"scorcher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = fxcapture(args, d.path);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(d.path + "sub/t.png"), "old");
        EXPECT_EQ(d.names(), (std::vector<std::string>{"h.png", "l.png", "sub"}));
        EXPECT_EQ(d.names("sub/"), std::vector<std::string>{"sub/t.png"});
    }
}

TEST(faults, CaptureSaysWhatIsWrongWithTheValueAndNamesItself) {
    struct saycase {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        const char* says;
        std::vector<int> closed = {};
    };
    const saycase cases[] = {
        {{"scorcher", "--frames", "-1", "--png", "x.png"}, {}, 2, "fxcapture: bad --frames '-1'"},
        {{"scorcher", "--scale", "-2", "--png", "x.png"}, {}, 2, "fxcapture: bad --scale '-2'"},
        {{"novaflux", "--time", "-1:00:00.00", "--png", "x.png"},
         {},
         2,
         "fxcapture: bad --time '-1:00:00.00'"},
        {{"scorcher", "-"}, {}, 2, "fxcapture: '-' alone"},
        {{"scorcher", "--png", "x.png"}, {"FX_FAULT=alloc"}, 203, "fxcapture: error 203"},
        {{"scorcher", "--png", "x.png"}, {"FX_FAULT=bogus"}, 2, "fxcapture: FX_FAULT"},
        // Closed at start, standard output is refused, not written to /dev/null in its place.
        {{"scorcher", "--raw", "-"},
         {},
         1,
         "fxcapture: cannot write standard output: Bad file",
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        scratch d;
        const auto r = fxcapture(c.args, d.path, c.env, c.closed);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(d.names(), std::vector<std::string>{});
    }
}

TEST(faults, EveryFatalSignalRemovesCapturesTemporaryFileAndIgnoredOnesStayIgnored) {
    const int fatal[] = {SIGQUIT, SIGUSR1, SIGALRM, SIGINT, SIGHUP, SIGTERM, SIGSEGV, SIGABRT};
    for (int sig : fatal) {
        SCOPED_TRACE(strsignal(sig));
        scratch d;
        fxtest::procoptions o;
        o.args = {"scorcher", "--frames", "1000000", "--gif", d.path + "long.gif"};
        // Ignored at start, SIGINT must not end the run; SIGTERM then does.
        if (sig == SIGINT) o.ignored = {SIGINT};
        fxtest::child c(FXCAPTURE_BIN, o);
        // The signal comes in the middle of the run, once the temporary file holds data.
        bool started = false;
        for (int tries = 0; tries < 1000 && !started; ++tries) {
            std::this_thread::sleep_for(10ms);
            for (const auto& f : d.names()) {
                struct stat st {};
                started = started || (stat((d.path + f).c_str(), &st) == 0 && st.st_size > 0);
            }
        }
        ASSERT_TRUE(started);
        c.signal(sig);
        int ends = sig;
        if (sig == SIGINT) {
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(c.running()) << "an ignored SIGINT ended the run";
            c.signal(SIGTERM);
            ends = SIGTERM;
        }
        const auto status = c.wait(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == ends) << *status;
        EXPECT_EQ(d.names(), std::vector<std::string>{}) << "the temporary file is left";
    }
}

TEST(faults, CapturesProgressLineFitsANarrowTerminalAndFollowsItsWidth) {
    // A 24-column pane, as a narrow tmux split: a line that wrapped would leave its first rows
    // behind at every redraw, since \r goes back only to the last row.
    scratch d;
    ptyoptions o;
    o.cols = 24;
    o.rows = 10;
    o.terminaldisplay = false;
    o.onpty = true;
    o.args = {"scorcher", "--frames", "1000000", "--gif", d.path + "long.gif", "--jobs", "1"};
    ptyrun r(FXCAPTURE_BIN, o);
    ASSERT_TRUE(r.until([&] { return count(r.screen, "\r") >= 3; }, 60s)) << r.screen;
    // Widened, the next redraws say it all.
    const size_t narrow = r.screen.size();
    r.resize(80, 10);
    EXPECT_TRUE(
        r.until([&] { return r.screen.find(" frames, ", narrow) != std::string::npos; }, 10s))
        << r.screen;
    r.signal(SIGTERM);
    const auto status = r.wait(10s);
    ASSERT_TRUE(status) << "still running";
    size_t at = 0;
    for (size_t next; (next = r.screen.find('\r', at + 1)) != std::string::npos; at = next) {
        std::string line = r.screen.substr(at + 1, next - at - 1);
        if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
        if (next <= narrow) {
            EXPECT_LT(line.size(), 24u) << "reaches the last column: " << line;
        }
    }
}

// ---- the window display's X server

TEST(faults, AnXServerThatGoesAwayEndsTheWindowDisplayWithError1) {
#ifndef FX_HAVE_WINDOW
    GTEST_SKIP() << "built without the window display";
#endif
    if (!fxtest::onpath("Xvfb") || !fxtest::onpath("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/deps.sh test)";
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        fxtest::xvfb x;
        ASSERT_TRUE(x.start(640, 480)) << "Xvfb did not start";
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=window"};
        fxtest::child c = x.run(p.path, o);
        const bool shown = x.shell(std::string("timeout 10 xdotool search --sync --name ") +
                                   p.title + " >/dev/null 2>&1") == 0;
        const auto gone = clk::now();
        x.kill();
        const auto r = c.finish(15s);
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

TEST(faults, InAWindowStopAndContinueKeepTheWindowAndThePacingAndClosedOutputIs9) {
#ifndef FX_HAVE_WINDOW
    GTEST_SKIP() << "built without the window display";
#endif
    if (!fxtest::onpath("Xvfb") || !fxtest::onpath("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/deps.sh test)";
    fxtest::xvfb x;
    ASSERT_TRUE(x.start(640, 480)) << "Xvfb did not start";
    auto shown = [&](const char* title) {
        return x.shell(std::string("timeout 10 xdotool search --sync --name ") + title +
                       " >/dev/null 2>&1") == 0;
    };
    for (int sig : {SIGTSTP, SIGSTOP}) {
        SCOPED_TRACE(strsignal(sig));
        // As a shell's job, so that SIGTSTP stops it.
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=window", "FX_STATS=1", "DISPLAY=" + x.display()};
        fxtest::stdio io;
        io.underaleader = io.asajob = true;
        fxtest::child c(SCORCHER_BIN, o, io);
        ASSERT_TRUE(shown("SCORCHER"));
        std::this_thread::sleep_for(300ms);
        c.signal(sig);
        for (int k = 0; k < 200 && !c.stopped(); ++k)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(c.stopped());
        const auto stop = clk::now();
        std::this_thread::sleep_for(1500ms);
        c.signal(SIGCONT);
        const double paused = std::chrono::duration<double>(clk::now() - stop).count();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(c.running());
        EXPECT_TRUE(shown("SCORCHER")) << "the window is gone after the continue";
        x.shell("xdotool key Escape");
        const auto r = c.finish(10s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.size(), 262u);
        // "... N frames in S s ...": over S the grid has S * 70.086 ticks, less the pause; frames
        // shown to catch up on the pause would go past that.
        unsigned long long frames = 0;
        double secs = 0;
        const size_t at = r.err.find(" frames in ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const size_t start = r.err.rfind(' ', at - 1) + 1;
        frames = std::stoull(r.err.substr(start, at - start));
        secs = std::stod(r.err.substr(at + 11));
        EXPECT_LE(static_cast<double>(frames), (secs - paused + 0.1) * 70.086 + 5)
            << "a burst of catch-up frames: " << r.err;
        EXPECT_GT(frames, 10u) << r.err;
    }
    {
        SCOPED_TRACE("standard output closed");
        fxtest::procoptions o;
        o.env = {"FX_DISPLAY=window", "DISPLAY=" + x.display()};
        o.closestdout = true;
        fxtest::child c(SCORCHER_BIN, o);
        ASSERT_TRUE(shown("SCORCHER"));
        x.shell("xdotool key Escape");
        const auto r = c.finish(10s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, EBADF) << r.err;
        EXPECT_NE(r.err.find("error 9:"), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    }
}

} // namespace
