// The terminal display over slow links and slow terminals (the link simulator: throughput, one-way
// delay, buffer), and the answer decoder that stays in front of the keys for the whole run. The
// figures themselves (delay, rate, bytes per link) are bench/links.sh's; these cases check the
// bounds: a picture arrives within two round trips and two frames of being sent, pictures keep
// coming, Esc's restore within a round trip and 100 ms, and pixels are found however late the
// terminal answers.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linksim.h"
#include "platform/retrace.h"
#include "programs.h"
#include "terminal/termpace.h"
#include "terminal/termquery.h"
#include "waitfor.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

constexpr double periodms = platform::periodseconds * 1e3;

// ---- the decoder ----

// A status report is an answer wherever it falls, a key sequence cut at a read's end waits for
// the rest, and a lone Esc at a read's end is the key; an Esc inside a sequence starts anew.
// Behind a fence, reports count only after the device-attributes answers it waits for.
TEST(termquery, StatusReportsAreAnswersAndKeysPassOnAcrossReads) {
    struct readcase {
        const char* name;
        std::vector<std::string> reads;
        int status;
        std::string keys;
        int fences = 0;
    };
    const readcase cases[] = {
        {"two reports in one read", {"\x1b[0n\x1b[0n"}, 2, ""},
        {"a report split after its CSI", {"\x1b[", "0n"}, 1, ""},
        {"a key between reports", {"\x1b[0na\x1b[0n"}, 1 + 1, "a"},
        {"a lone Esc at a read's end", {"\x1b[0n\x1b", "x"}, 1, "\x1bx"},
        {"a cursor key cut in two", {"\x1b[", "A"}, 0, "\x1b[A"},
        {"Esc cuts a sequence short, and is the key", {"\x1b[1\x1b", ""}, 0, "\x1b"},
        {"a late device-attributes answer", {"\x1b[?63;1;4c"}, 0, ""},
        {"not a report: 5n is the request", {"\x1b[5n"}, 0, "\x1b[5n"},
        {"reports before the fence's answer", {"\x1b[0n\x1b[0n\x1b[?62;4c\x1b[0n"}, 1, "", 1},
        {"a fence of two answers across reads",
         {"\x1b[0n\x1b[?62c\x1b[0n", "\x1b[?62c", "\x1b[0na"},
         1,
         "a",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        terminal::termquery q;
        q.fence(c.fences);
        std::string keys;
        int status = 0;
        for (const auto& r : c.reads) {
            q.feed(reinterpret_cast<const uint8_t*>(r.data()), r.size());
            q.endread();
            keys += q.others();
            q.clearothers();
            status += q.takestatus();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(keys, c.keys);
    }
}

// ---- over a link ----

std::string restoreseq = "\x1b[?1049l";

fxtest::procoptions terminalenv(const char* colorterm, std::vector<std::string> more = {}) {
    fxtest::procoptions o;
    o.env = {"FX_DISPLAY=terminal", colorterm,    "FX_STATS=1", "TERM=xterm", "TMUX", "STY",
             "KITTY_WINDOW_ID",     "FX_TERMINAL"};
    o.env.insert(o.env.end(), more.begin(), more.end());
    return o;
}

// Types Esc, then: the restore arrives within limitms of the key (0: any time), the program ends
// with 0 and the banner, and no answer is left for the shell, also of those the terminal sent
// as the restore reached it (back a one-way delay later).
void escrestores(fxtest::linkrun& r, double limitms, const char* title,
                 std::chrono::microseconds oneway) {
    const auto typed = clk::now();
    r.type("\x1b");
    const auto status = r.wait(10s);
    ASSERT_TRUE(status) << "still running after Esc";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << r.err();
    EXPECT_EQ(r.out(), fxtest::banner(title));
    // The program may end before its last bytes have crossed the link.
    fxtest::waitfor([&] { return r.restored().has_value(); }, 5s, 5ms);
    const auto back = r.restored();
    ASSERT_TRUE(back) << "no restore arrived";
    if (limitms > 0) {
        EXPECT_LT(ms(*back - typed).count(), limitms) << "the restore came late";
    }
    std::this_thread::sleep_for(oneway + 50ms);
    EXPECT_EQ(r.unread(), 0) << "answers left for the shell";
    // Echoed as ^[[0n, or as is.
    const std::string screen = r.screen();
    EXPECT_EQ(screen.find("[0n"), std::string::npos) << "an answer echoed";
}

// The link's time for a picture, from the answers: from when it was sent, so the time the
// program took to make it after its step (a slow machine, the sanitizers) is not taken for the
// link's; and a slow link's own time is seen.
TEST(termpace, ThePicturesTimeOnTheLinkIsFromItsSending) {
    struct pacecase {
        double makems, linkms; // after its step, the program's time and the link's, a picture
        double low, high;      // the link's time for a picture, as measured, in ms
    };
    const pacecase cases[] = {
        {8, 0.1, 0, 1}, // a fast link, a slow program
        {0, 8, 6, 10},  // a slow link, a fast program
        {8, 8, 6, 10},  // both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.makems << " ms to make, " << c.linkms << " on the link");
        const auto ns = [](double msec) { return static_cast<uint64_t>(msec * 1e6); };
        terminal::termpace pace;
        uint64_t t = ns(1000);
        pace.restart(t);
        // A lone request first, for the round trip of 50 ms.
        pace.queued(0, t, false);
        pace.wrote(terminal::termquery::statusrequest.size(), t);
        pace.answered(t + ns(50));
        ASSERT_NEAR(pace.roundtripms(), 50, 0.01);
        for (int k = 0; k < 40; ++k) {
            t += ns(14.268);
            ASSERT_TRUE(pace.queued(1000, t, true));
            pace.wrote(1000 + terminal::termquery::statusrequest.size(), t + ns(c.makems));
            pace.answered(t + ns(c.makems + 50 + c.linkms));
        }
        const double took = pace.seconds(1000) * 1e3;
        EXPECT_GE(took, c.low);
        EXPECT_LE(took, c.high);
    }
}

struct linkcase {
    double mbits;
    int delayms;
    size_t buffer;
    const char* colorterm;
};

std::string name(const ::testing::TestParamInfo<linkcase>& i) {
    const linkcase& c = i.param;
    return std::to_string(static_cast<int>(c.mbits)) + "Mbit" + std::to_string(c.delayms) + "ms" +
           (c.buffer >= 1 << 20 ? "1MB" : "64KB") +
           (std::string(c.colorterm).ends_with("truecolor") ? "truecolor" : "256colours");
}

void PrintTo(const linkcase& c, std::ostream* os) {
    *os << c.mbits << " Mbit/s, " << c.delayms << " ms, " << c.buffer << " bytes, " << c.colorterm;
}

class link : public ::testing::TestWithParam<linkcase> {};

// SCORCHER over the link: after a warm-up (the first whole picture, the colour fitted), every
// picture arrives within two round trips and two frames of leaving, they keep coming, the full
// rate on a fast link, and Esc is seen at once.
TEST_P(link, PicturesStayCloseBehindAndEscIsSeenAtOnce) {
    const linkcase& c = GetParam();
    fxtest::linkoptions l;
    l.bytespersecond = c.mbits * 1e6 / 8;
    l.delay = std::chrono::milliseconds(c.delayms);
    l.buffer = c.buffer;
    fxtest::linkrun r(SCORCHER_BIN, terminalenv(c.colorterm), l);
    ASSERT_TRUE(r.started());
    const auto warm = r.start() + 2s, end = warm + 2s;
    std::this_thread::sleep_until(end);
    const double rtt = 2.0 * c.delayms;
    const double bound = 2 * rtt + 2 * periodms;
    int counted = 0;
    double worst = 0;
    for (const auto& p : r.pictures()) {
        if (p.sent < warm || p.sent > end) continue;
        ++counted;
        worst = std::max(worst, ms(p.arrived - p.sent).count());
    }
    std::printf("%s: %d pictures in 2 s, worst %.0f ms (bound %.0f)\n", name({c, 0}).c_str(),
                counted, worst, bound);
    EXPECT_LT(worst, bound) << "a picture fell behind";
    EXPECT_GE(counted, 10) << "too few pictures";
    const bool truecolor = std::string(c.colorterm).ends_with("truecolor");
    if (c.mbits >= 20 && c.delayms <= 25) {
        EXPECT_GE(counted, truecolor ? 2 * 33 : 2 * 65) << "not the full rate";
    }
    escrestores(r, rtt + 100, "SCORCHER", l.delay);
    std::printf("%s", r.err().c_str());
}

// Every point in truecolor; 256 colours at the slowest link (their coarse forms), at the fast
// link (their full rate) and where the buffer bounds what is in flight.
std::vector<linkcase> grid() {
    std::vector<linkcase> g;
    for (const double mbits : {1, 5, 20})
        for (const int delayms : {25, 100})
            for (const size_t buffer : {size_t{64} << 10, size_t{1} << 20})
                g.push_back({mbits, delayms, buffer, "COLORTERM=truecolor"});
    g.push_back({1, 25, 1 << 20, "COLORTERM"});
    g.push_back({1, 100, 1 << 20, "COLORTERM"});
    g.push_back({20, 25, 1 << 20, "COLORTERM"});
    g.push_back({20, 100, 64 << 10, "COLORTERM"});
    return g;
}
INSTANTIATE_TEST_SUITE_P(each, link, ::testing::ValuesIn(grid()), name);

// A link that was slow and then is fast: the colour coarsened for the slow link comes back,
// so that the pictures are those of a run on the fast link throughout (their mean bytes the
// same), having been far smaller while the link was slow.
class linkchange : public ::testing::TestWithParam<const char*> {};

TEST_P(linkchange, TheColourComesBackWhenTheLinkRecovers) {
    const char* colorterm = GetParam();
    fxtest::linkoptions fast, recovering;
    fast.bytespersecond = 20e6 / 8;
    fast.delay = recovering.delay = 25ms;
    recovering.bytespersecond = 1e6 / 8;
    recovering.changeat = 3s;
    recovering.laterbytespersecond = fast.bytespersecond;
    fxtest::linkrun a(SCORCHER_BIN, terminalenv(colorterm), fast);
    fxtest::linkrun b(SCORCHER_BIN, terminalenv(colorterm), recovering);
    ASSERT_TRUE(a.started() && b.started());
    std::this_thread::sleep_until(b.start() + 10s);
    // Mean bytes of the pictures that left in [from, to) after the run's start.
    const auto mean = [](const fxtest::linkrun& r, auto from, auto to) {
        double bytes = 0;
        int n = 0;
        for (const auto& p : r.pictures())
            if (p.sent >= r.start() + from && p.sent < r.start() + to) bytes += p.bytes, ++n;
        return n ? bytes / n : 0;
    };
    const double reference = mean(a, 8s, 10s);
    const double slow = mean(b, 2s, 3s), recovered = mean(b, 8s, 10s);
    std::printf("%s: %.0f bytes a picture on the fast link, %.0f on the slow one, %.0f after\n",
                colorterm, reference, slow, recovered);
    EXPECT_LT(slow, reference / 3) << "the slow link got no coarser pictures";
    EXPECT_GT(recovered, reference * 0.8) << "the colour stayed coarse";
    escrestores(a, 0, "SCORCHER", fast.delay);
    escrestores(b, 0, "SCORCHER", recovering.delay);
}
INSTANTIATE_TEST_SUITE_P(each, linkchange, ::testing::Values("COLORTERM", "COLORTERM=truecolor"),
                         [](const auto& i) {
                             return std::string(i.param).ends_with("truecolor") ? "truecolor"
                                                                                : "256colours";
                         });

// Stopped without warning (SIGSTOP) with pictures in flight, then continued: the answers to
// the requests from before the stop come after the continue, and are not taken for the answers
// to those sent after it. Else a request sent at the continue is "answered" at once, and the
// round trip, hence the pace and the colour, is measured from that.
TEST(linkstop, AnswersFromBeforeAStopAreNotTakenForLaterOnes) {
    fxtest::linkoptions l;
    l.bytespersecond = 5e6 / 8;
    l.delay = 100ms;
    fxtest::linkrun r(SCORCHER_BIN, terminalenv("COLORTERM=truecolor"), l);
    ASSERT_TRUE(r.started());
    std::this_thread::sleep_until(r.start() + 1500ms);
    r.signal(SIGSTOP);
    // The answers to what was in flight arrive meanwhile, and wait in the program's input.
    std::this_thread::sleep_for(500ms);
    r.signal(SIGCONT);
    std::this_thread::sleep_for(1500ms);
    escrestores(r, 200 + 100, "SCORCHER", l.delay);
    const std::string& err = r.err();
    const size_t at = err.find("round trip ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_GT(std::stod(err.substr(at + 11)), 190) << err;
    std::printf("%s", err.c_str());
}

// The terminal is busy as the run ends, longer than two round trips and 100 ms: the program
// still waits for the answers it is owed (up to the second the restore may take), so none
// reaches the shell.
TEST(linkstop, AnswersOwedAtTheEndAreAwaitedFromABusyTerminal) {
    fxtest::linkoptions l;
    // Slow enough that a picture and its request are always on their way.
    l.bytespersecond = 1e6 / 8;
    l.delay = 5ms;
    l.busyafterkey = 400ms;
    fxtest::linkrun r(SCORCHER_BIN, terminalenv("COLORTERM=truecolor"), l);
    ASSERT_TRUE(r.started());
    std::this_thread::sleep_until(r.start() + 1s);
    escrestores(r, 0, "SCORCHER", l.delay);
}

// ---- slow answers ----

struct answercase {
    int busyms;
    bool kitty; // else sixel
};

void PrintTo(const answercase& c, std::ostream* os) {
    *os << (c.kitty ? "kitty" : "sixel") << " answering after " << c.busyms << " ms";
}

class slowanswers : public ::testing::TestWithParam<answercase> {};

// A terminal that answers the start-up queries late (busy, or its GPU cache cold): half blocks
// first when it is later than the first frame's wait, then its pixels; Esc ends the run, and no
// answer is left over.
TEST_P(slowanswers, PixelsAreChosenWhenTheAnswersCome) {
    const answercase& c = GetParam();
    fxtest::linkoptions l;
    l.delay = 5ms;
    l.cols = 80;
    l.rows = 30;
    l.sixel = !c.kitty;
    l.kitty = c.kitty;
    l.busy = std::chrono::milliseconds(c.busyms);
    fxtest::linkrun r(
        SCORCHER_BIN,
        terminalenv("COLORTERM=truecolor", {c.kitty ? "KITTY_WINDOW_ID=1" : "KITTY_WINDOW_ID"}), l);
    ASSERT_TRUE(r.started());
    const std::string image = c.kitty ? "\x1b_Ga=T" : "\x1bP0;0;0q";
    const auto limit = r.start() + std::chrono::milliseconds(c.busyms) + 3s;
    while (r.screen().find(image) == std::string::npos && clk::now() < limit)
        std::this_thread::sleep_for(20ms);
    const std::string screen = r.screen();
    const size_t first = screen.find(image), blocks = screen.find("\x1b[?2026h");
    ASSERT_NE(first, std::string::npos) << "no pixels";
    // 60 ms is the first frame's wait: either way is right there.
    if (c.busyms > 60) {
        EXPECT_LT(blocks, first) << "no half blocks while the answers were awaited";
    } else if (c.busyms == 0) {
        EXPECT_GT(blocks, first) << "half blocks before the pixels of a prompt terminal";
    }
    std::this_thread::sleep_for(200ms);
    escrestores(r, 10 + 100, "SCORCHER", 5ms);
    EXPECT_EQ(r.err().rfind(c.kitty ? "terminal: kitty, " : "terminal: sixel, ", 0), 0u) << r.err();
}

std::string answername(const ::testing::TestParamInfo<answercase>& i) {
    return std::string(i.param.kitty ? "kitty" : "sixel") + std::to_string(i.param.busyms) + "ms";
}

constexpr answercase answergrid[] = {{0, false}, {60, false}, {200, false}, {800, false},
                                     {0, true},  {60, true},  {200, true},  {800, true}};
INSTANTIATE_TEST_SUITE_P(each, slowanswers, ::testing::ValuesIn(answergrid), answername);

// Esc at any point of a slow start: before the terminal has answered anything, while the
// answers are under way, and just after them; the run ends at once each time.
TEST(slowanswers, EscEndsTheRunAtAnyPointOfTheStart) {
    for (const int at : {20, 150, 790, 830}) {
        SCOPED_TRACE("Esc at " + std::to_string(at) + " ms");
        fxtest::linkoptions l;
        l.delay = 5ms;
        l.cols = 80;
        l.rows = 30;
        l.sixel = true;
        l.busy = 800ms;
        fxtest::linkrun r(SCORCHER_BIN, terminalenv("COLORTERM=truecolor"), l);
        ASSERT_TRUE(r.started());
        std::this_thread::sleep_until(r.start() + std::chrono::milliseconds(at));
        const auto typed = clk::now();
        r.type("\x1b");
        const auto status = r.wait(5s);
        ASSERT_TRUE(status) << "still running after Esc";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << r.err();
        EXPECT_EQ(r.out(), fxtest::banner("SCORCHER"));
        // The terminal reads nothing until 800 ms: the restore can arrive no sooner.
        ASSERT_TRUE(fxtest::waitfor([&] { return r.restored().has_value(); }, 3s));
        EXPECT_LT(ms(*r.restored() - std::max(typed, r.start() + 800ms)).count(), 10 + 100);
    }
}

} // namespace
