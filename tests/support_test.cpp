// The tests' own support, where a fault would hide others: a child's owner takes what the child
// started with it, and the pseudo-terminal runner's size and settings are the terminal's.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "proc.h"
#include "ptyrun.h"

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool gone(pid_t pid) {
    const std::string stat = fxtest::slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

bool within(std::chrono::milliseconds limit, pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!gone(pid) && std::chrono::steady_clock::now() < end)
        usleep(10'000);
    return gone(pid);
}

TEST(support, AChildsOwnerTakesWhatTheChildStartedWithIt) {
    // A shell that starts a long sleep in the background and reports its number: the sleep is
    // the child's child, left behind by a plain kill of the shell.
    struct endcase {
        const char* name;
        bool ends; // the shell ends by itself, leaving the sleep running
    };
    for (const endcase c :
         {endcase{"owner goes first", false}, endcase{"child ends first", true}}) {
        SCOPED_TRACE(c.name);
        fxtest::procoptions o;
        o.args = {"-c", c.ends ? "sleep 100 & echo $!" : "sleep 100 & echo $!; wait"};
        pid_t shell = -1, sleeper = -1;
        {
            fxtest::child sh("/bin/sh", o);
            ASSERT_TRUE(sh.started());
            shell = sh.pid();
            for (int k = 0; k < 500 && sh.out.find('\n') == std::string::npos; ++k)
                sh.pump(10ms);
            sleeper = std::atoi(sh.out.c_str());
            ASSERT_GT(sleeper, 0) << sh.out;
            if (c.ends) {
                const auto status = sh.wait(10s);
                ASSERT_TRUE(status);
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
            } else {
                EXPECT_FALSE(gone(sleeper));
            }
        }
        EXPECT_TRUE(within(5s, shell)) << "the child is still running";
        EXPECT_TRUE(within(5s, sleeper)) << "what it started is still running";
    }
}

TEST(support, ThePseudoTerminalsSizeAndSettingsAreWhatTheProgramSees) {
    // The program reports its size, switches off echo and canonical input, waits for a byte,
    // then reports the size again.
    fxtest::ptyoptions o;
    o.terminaldisplay = false;
    o.onpty = true;
    o.cols = 100;
    o.rows = 40;
    o.args = {"-c", "stty size; stty -echo -icanon; echo ready; dd bs=1 count=1 2>/dev/null; "
                    "stty size"};
    fxtest::ptyrun r("/bin/sh", o);
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.until([&] { return r.screen.find("ready") != std::string::npos; }, 10s))
        << r.screen;
    EXPECT_NE(r.screen.find("40 100"), std::string::npos) << r.screen;
    const termios now = r.settings();
    EXPECT_FALSE(now.c_lflag & ECHO);
    EXPECT_FALSE(now.c_lflag & ICANON);
    EXPECT_FALSE(r.asfound());
    r.resize(132, 43);
    ASSERT_TRUE(r.type("x"));
    const auto status = r.wait(10s);
    ASSERT_TRUE(status) << r.screen;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_NE(r.screen.find("43 132"), std::string::npos) << r.screen;
}

} // namespace
