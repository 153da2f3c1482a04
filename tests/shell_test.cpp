// The effect shell run in-process on a recording host: step order, the Esc poll, the banner's
// bytes, the error exits, a failing standard output and breaks in each phase.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/checked.h"
#include "frame/frame.h"
#include "frame/keys.h"
#include "frame/shell.h"
#include "programs.h"
#include "testhost.h"

namespace {

using frame::keys::esccode;
using fxtest::testhost;
constexpr uint8_t escrelease = esccode | 0x80;

std::vector<std::string>* hooklog = nullptr;
void logseed() {
    hooklog->push_back("seed");
}
void logplace() {
    hooklog->push_back("place");
    std::fill(frame::vscreen, frame::vscreen + frame::screensize, 0xff); // cleared before shown
}
void logpalette() {
    hooklog->push_back("palette");
    frame::setrgb(0, 1, 2, 3);
}
void lognext() {
    hooklog->push_back("next");
    frame::vscreen[1000] += 1;
}

const frame::effectdef logged{"TESTPROG", logseed, logplace, logpalette, lognext};

struct shell : ::testing::Test {
    testhost h;
    void SetUp() override { hooklog = &h.log; }
    int run(const frame::effectdef& fx = logged) { return fxtest::run(fx, h); }
    long count(const std::string& what) const {
        return std::count(h.log.begin(), h.log.end(), what);
    }
};

using fxtest::banner;

TEST_F(shell, RunsTheStepsInOrderAndShowsACleanedFirstFrame) {
    h = testhost({{3, esccode}});
    hooklog = &h.log;
    ASSERT_EQ(run(), 0);
    std::vector<std::string> seen;
    for (const auto& e : h.log)
        if (e != "write") seen.push_back(e);
    const std::vector<std::string> expect = {
        "seed", "alloc", "place", "mode 13", "palette", "rgb 0", "poll",   "wait", "show",
        "next", "poll",  "wait",  "show",    "next",    "poll",  "mode 3", "free"};
    EXPECT_EQ(seen, expect);
    ASSERT_EQ(h.frames.size(), 2u);
    EXPECT_TRUE(std::all_of(h.frames[0].begin(), h.frames[0].end(), [](uint8_t v) {
        return v == 0;
    })) << "the first frame shown is all index 0";
    EXPECT_EQ(h.frames[1][1000], 1) << "each pass shows what the previous nextframe computed";
    EXPECT_EQ(frame::vscreen, nullptr);
}

TEST_F(shell, EscPressOrReleaseAtTheFirstPollEndsBeforeAnyFrame) {
    for (uint8_t code : {esccode, escrelease}) {
        SCOPED_TRACE(code);
        h = testhost({{1, code}});
        hooklog = &h.log;
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(count("show"), 0);
        EXPECT_EQ(count("mode 3"), 1);
        EXPECT_EQ(count("free"), 1);
        EXPECT_EQ(h.out, banner("TESTPROG"));
    }
}

TEST_F(shell, OnlyEscEndsAndALaterKeyReplacesIt) {
    // Esc pressed and then another key before poll 2: the animation goes on until Esc's release.
    h = testhost({{2, esccode}, {2, 0x1c}, {3, 0x48}, {3, 0xc8}, {6, escrelease}});
    hooklog = &h.log;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(count("poll"), 6);
    EXPECT_EQ(count("show"), 5);
}

TEST_F(shell, BannerIsExactly262BytesWithTheTitle) {
    h = testhost({{1, esccode}});
    ASSERT_EQ(run({"NOVAFLUX"}), 0);
    EXPECT_EQ(h.out.size(), 262u);
    EXPECT_EQ(h.out, banner("NOVAFLUX"));
    EXPECT_EQ(h.out.substr(2 + 43 + 1, 10), " NOVAFLUX ");
    EXPECT_EQ(count("mode 13"), 1) << "a missing palette hook programs nothing and still runs";
    EXPECT_EQ(count("rgb 0"), 0);
}

TEST_F(shell, BannerOnAUtf8TerminalUsesBoxDrawing) {
    h = testhost({{1, esccode}});
    h.chardev = h.utf8 = true;
    ASSERT_EQ(run({"SCORCHER"}), 0);
    EXPECT_EQ(h.out, "\r\n"
                     "╔═[Qm]══════════════════════════════════╗\r\n"
                     "║ SCORCHER             320x200, 256 col ║\r\n"
                     "║                                       ║\r\n"
                     "║ Made by this program's developers     ║\r\n"
                     "║ Source, docs and tests: README.md     ║\r\n"
                     "╚═══════════════════════════════════════╝\r\n"
                     "\r\n");
    EXPECT_EQ(count("write"), 8) << "a character device gets every line at its end";
}

TEST_F(shell, BannerToAFileIsWrittenInBufferFulls) {
    h = testhost({{1, esccode}});
    ASSERT_EQ(run({"SCORCHER"}), 0);
    EXPECT_EQ(count("write"), 3) << "128 + 128 + 6 bytes";
}

TEST_F(shell, NoMemoryIsExit203BeforeTheDisplayChanges) {
    h.nomemory = true;
    EXPECT_EQ(run(), frame::exitnomemory);
    EXPECT_EQ(count("mode 13"), 0);
    EXPECT_EQ(count("place"), 0);
    EXPECT_NE(h.out.find("error 203"), std::string::npos);
    EXPECT_EQ(h.out.find("\xc9"), std::string::npos) << "no banner";
}

struct outcase {
    const char* name;
    bool chardev;
    size_t room;
    int failerrno;
    int code;
    size_t written;
    long writes;
    frame::hook nextframe = nullptr; // an error exit of the effect's own, when set
};

void overflowadd();

TEST_F(shell, FailingStandardOutputEndsWithItsCodeAndNoFurtherLines) {
    const std::vector<outcase> cases = {
        {"full device", true, 0, ENOSPC, ENOSPC, 0, 1},
        {"closed pipe", false, 0, EPIPE, EPIPE, 0, 1},
        {"bad descriptor", false, 0, EBADF, EBADF, 0, 1},
        {"short write to a file", false, 100, 0, frame::exitshortwrite, 100, 1},
        {"terminal fails after two lines", true, 45, EIO, EIO, 45, 3},
        {"only the write-out at exit fails", false, 256, ENOSPC, ENOSPC, 256, 3},
        // The error exit's own line cannot go out: it goes to standard error instead.
        {"error exit to a closed pipe", false, 0, EPIPE, frame::exitoverflow, 0, 1, overflowadd},
        {"error exit's line cut short", true, 20, 0, frame::exitoverflow, 20, 1, overflowadd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h = testhost({{2, esccode}});
        h.chardev = c.chardev;
        h.room = c.room;
        h.failerrno = c.failerrno;
        frame::effectdef fx = logged;
        if (c.nextframe) fx.nextframe = c.nextframe;
        EXPECT_EQ(run(fx), c.code);
        EXPECT_EQ(h.out.size(), c.written);
        EXPECT_EQ(count("write"), c.writes) << "nothing is written after the failing line";
        EXPECT_NE(h.err.find("error " + std::to_string(c.code)), std::string::npos) << h.err;
        EXPECT_EQ(std::count(h.err.begin(), h.err.end(), '\n'), 1) << "one line";
    }
}

void sendbreak() {
    raise(SIGINT);
}

TEST_F(shell, BreakEndsStartupAndShutdownWith255ButNotTheAnimation) {
    struct breakcase {
        const char* at;
        int code;
        long shows;
    };
    for (const breakcase& c :
         {breakcase{"mode 13", 255, 0}, breakcase{"alloc", 255, 0}, breakcase{"wait", 0, 4},
          breakcase{"show", 0, 4}, breakcase{"mode 3", 255, 4}}) {
        SCOPED_TRACE(c.at);
        h = testhost({{5, esccode}});
        hooklog = &h.log;
        h.at = c.at;
        h.action = sendbreak;
        EXPECT_EQ(run(), c.code);
        EXPECT_EQ(count("show"), c.shows);
        EXPECT_EQ(h.mode(), frame::textmode) << "the display is given back";
        EXPECT_TRUE(h.err.empty()) << "a break is silent";
        if (c.code == 255) {
            EXPECT_TRUE(h.out.empty()) << "no banner after a break";
        } else {
            EXPECT_EQ(h.out.size(), 262u);
        }
    }
    signal(SIGINT, SIG_DFL);
}

void overflowadd() {
    frame::addu16(65535, 1, "overflowadd");
}
void overflowmul() {
    frame::mulu16(256, 256, "overflowmul");
}
void overflowmuls() {
    frame::muls16(182, 181, "overflowmuls");
}
void overflowsub() {
    frame::subs32(INT32_MIN, 1, "overflowsub");
}
void dividefault() {
    frame::divfault("dividefault");
}
void fine() {
    EXPECT_EQ(frame::addu16(65534, 1, "fine"), 65535);
    EXPECT_EQ(frame::mulu16(255, 257, "fine"), 65535);
    EXPECT_EQ(frame::muls16(-128, 256, "fine"), -32768);
    EXPECT_EQ(frame::subs32(INT32_MIN, -1, "fine"), INT32_MIN + 1);
}

TEST_F(shell, CheckedArithmeticAndDivisionFaultsAreErrorExits) {
    struct errcase {
        frame::hook nextframe;
        int code;
        const char* where;
    };
    for (const errcase& c :
         {errcase{overflowadd, 215, "overflowadd"}, errcase{overflowmul, 215, "overflowmul"},
          errcase{overflowmuls, 215, "overflowmuls"}, errcase{overflowsub, 215, "overflowsub"},
          errcase{dividefault, 200, "dividefault"}}) {
        SCOPED_TRACE(c.where);
        h = testhost();
        EXPECT_EQ(run({"TESTPROG", nullptr, nullptr, nullptr, c.nextframe}), c.code);
        EXPECT_EQ(h.mode(), frame::textmode) << "the display is given back before the message";
        EXPECT_NE(h.out.find("testprog: error " + std::to_string(c.code) + " in " + c.where),
                  std::string::npos)
            << h.out;
        EXPECT_EQ(h.out.find("\xc9"), std::string::npos) << "no banner";
    }
    h = testhost({{3, esccode}});
    EXPECT_EQ(run({"TESTPROG", nullptr, nullptr, nullptr, fine}), 0);
}

} // namespace
