// What a terminal answers to the start-up queries is input like any other: hostile answers (sizes
// past any screen or below the cell grid, register counts, another image's id, cut and overlong
// sequences) read in-process as the display reads them, then each given by a model terminal to
// the real program on a pseudo-terminal, which must choose a safe picture, allocate within bounds
// and still end on Esc.
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "modelterm.h"
#include "programs.h"
#include "ptyrun.h"
#include "terminal/termimage.h"
#include "terminal/termquery.h"

namespace {

using namespace std::chrono_literals;
using terminal::picturekind;

// The grid every case is told, as a 160x50 terminal whose window size carries no pixels.
constexpr int cols = 160, rows = 50;

const std::string sixelda = "\x1b[?63;1;4c", plainda = "\x1b[?62;c";
const std::string reg256 = "\x1b[?1;0;256S";
const std::string area = "\x1b[4;650;960t"; // 960x650: 6x13 a cell, as xterm's fixed font

std::string sizeanswer(const std::string& h, const std::string& w) {
    return "\x1b[4;" + h + ";" + w + "t";
}

struct answercase {
    const char* name;
    std::string answers;
    picturekind picture;
    int cellw, cellh;
};

const answercase cases[] = {
    {"a sane sixel terminal", reg256 + area + sixelda, picturekind::sixel, 6, 13},
    {"a text area of 1e7 a side", reg256 + sizeanswer("10000000", "10000000") + sixelda,
     picturekind::blocks, 0, 0},
    {"of 1e8", reg256 + sizeanswer("100000000", "100000000") + sixelda, picturekind::blocks, 0, 0},
    {"of 99999999999", reg256 + sizeanswer("99999999999", "99999999999") + sixelda,
     picturekind::blocks, 0, 0},
    {"of 30 digits", reg256 + sizeanswer(std::string(30, '9'), std::string(30, '9')) + sixelda,
     picturekind::blocks, 0, 0},
    {"1e9 wide only", reg256 + sizeanswer("650", "1000000000") + sixelda, picturekind::blocks, 0,
     0},
    {"1e9 tall only", reg256 + sizeanswer("1000000000", "960") + sixelda, picturekind::blocks, 0,
     0},
    {"the largest int a side", reg256 + sizeanswer("2147483647", "2147483647") + sixelda,
     picturekind::blocks, 0, 0},
    {"1e6 a side", reg256 + sizeanswer("1000000", "1000000") + sixelda, picturekind::blocks, 0, 0},
    {"smaller than its cell grid", reg256 + sizeanswer("40", "100") + sixelda, picturekind::blocks,
     0, 0},
    {"cells taller than a screen's", reg256 + sizeanswer("16000", "960") + sixelda,
     picturekind::blocks, 0, 0},
    {"a 16K screen's text area", reg256 + sizeanswer("8640", "15360") + sixelda, picturekind::sixel,
     96, 172},
    {"0 colour registers", "\x1b[?1;0;0S" + area + sixelda, picturekind::blocks, 6, 13},
    {"16 colour registers", "\x1b[?1;0;16S" + area + sixelda, picturekind::blocks, 6, 13},
    {"the register query refused: untold", "\x1b[?1;3;0S" + area + sixelda, picturekind::sixel, 6,
     13},
    {"a register count of 30 digits", "\x1b[?1;0;" + std::string(30, '9') + "S" + area + sixelda,
     picturekind::sixel, 6, 13},
    {"kitty's answer for our image", "\x1b_Gi=31;OK\x1b\\" + area + plainda, picturekind::kitty, 6,
     13},
    {"kitty's answer for another image", "\x1b_Gi=32;OK\x1b\\" + area + plainda,
     picturekind::blocks, 6, 13},
    {"kitty's answer for image 310", "\x1b_Gi=310;OK\x1b\\" + area + plainda, picturekind::blocks,
     6, 13},
    {"a size answer cut by the next one", reg256 + "\x1b[4;650;9" + sixelda, picturekind::blocks, 0,
     0},
    {"a size answer cut at the end", reg256 + sixelda + "\x1b[4;650;9", picturekind::blocks, 0, 0},
    {"an overlong size answer", reg256 + "\x1b[4;" + std::string(300, '1') + ";960t" + sixelda,
     picturekind::blocks, 0, 0},
    {"an overlong kitty answer",
     "\x1b_Gi=31;OK" + std::string(1000, 'x') + "\x1b\\" + area + plainda, picturekind::blocks, 6,
     13},
};

TEST(termanswers, HostileAnswersAreReadAsNoAnswerAndNeverAsKeys) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t bite : {size_t{1}, size_t{7}, c.answers.size()}) {
            terminal::termquery q;
            for (size_t at = 0; at < c.answers.size(); at += bite)
                q.feed(reinterpret_cast<const uint8_t*>(c.answers.data()) + at,
                       std::min(bite, c.answers.size() - at));
            q.finish();
            const terminal::cellpixels cell =
                terminal::cellsize(q.pixelwidth(), q.pixelheight(), cols, rows);
            EXPECT_EQ(cell.w, c.cellw);
            EXPECT_EQ(cell.h, c.cellh);
            EXPECT_EQ(
                terminal::choosepicture(std::nullopt, false, q, cell.w > 0 && cell.h > 0, false),
                c.picture);
            // Nothing of an answer reaches the keys: an Esc there would end the run.
            EXPECT_EQ(std::string(q.others()), "");
        }
    }
}

TEST(termanswers, ACellIsNeverLargerThanAScreenAllowsOrSmallerThanAPixel) {
    // The window size's own pixels go through the same bounds (an unsigned short a side).
    const struct {
        long w, h;
        int cols, rows;
        int cellw, cellh;
    } sizes[] = {
        {640, 480, 80, 30, 8, 16},  {65535, 65535, 1, 1, 0, 0}, {16384, 16384, 64, 64, 256, 256},
        {16385, 480, 80, 30, 0, 0}, {256, 256, 1, 1, 256, 256}, {257, 256, 1, 1, 0, 0},
        {79, 480, 80, 30, 0, 0},    {640, 480, 0, 30, 0, 0},    {-640, 480, 80, 30, 0, 0},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << s.w << "x" << s.h << " over " << s.cols << "x" << s.rows);
        const terminal::cellpixels cell = terminal::cellsize(s.w, s.h, s.cols, s.rows);
        EXPECT_EQ(cell.w, s.cellw);
        EXPECT_EQ(cell.h, s.cellh);
    }
}

TEST(termanswers, EachHostileAnswerInARealRunGivesASafePictureAndEscStillEnds) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxtest::ptyoptions o;
        o.cols = cols;
        o.rows = rows;
        o.env = {"TMUX", "STY", "TERM=xterm", "KITTY_WINDOW_ID", "FX_TERMINAL", "FX_STATS=1"};
        fxtest::ptyrun r(fxtest::programs[1].path, o);
        ASSERT_TRUE(r.started());
        fxtest::modelterm m;
        m.answers = c.answers;
        size_t fed = 0;
        ASSERT_TRUE(r.until(
            [&] {
                m.feed(std::string_view(r.screen).substr(fed));
                fed = r.screen.size();
                return m.asked;
            },
            5s))
            << "no device attributes asked for";
        ASSERT_TRUE(r.type(m.answered()));
        EXPECT_TRUE(fxtest::escends(r, fxtest::programs[1].title));
        const char* named = c.picture == picturekind::sixel   ? "terminal: sixel,"
                            : c.picture == picturekind::kitty ? "terminal: kitty,"
                                                              : "terminal: truecolor,";
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
}

} // namespace
