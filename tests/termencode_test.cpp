// The terminal picture encoder, checked through a small model terminal that interprets its bytes:
// where the picture lands, what colours the cells show, and that damage tracking sends only what
// changed and still leaves the screen exactly as a whole redraw would.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocations.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "platform/headless.h"
#include "scorcher/effect.h"
#include "terminal/termencode.h"

namespace {

using frame::colourdepth;
using frame::rawpalette;
using frame::termencoder;

constexpr int defaultcolour = -1;

// The xterm 256-colour palette's RGB for indexes 16..255.
int xterm256(int n) {
    if (n >= 232) {
        const int v = 8 + 10 * (n - 232);
        return v << 16 | v << 8 | v;
    }
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return level[n / 36] << 16 | level[n / 6 % 6] << 8 | level[n % 6];
}

// A terminal as far as the encoder uses one: cursor moves, SGR colours, clear, upper half blocks
// and spaces. Anything else, or a character written in the pending-wrap state, is an error.
struct modelterm {
    struct cell {
        bool half = false;
        int fg = defaultcolour, bg = defaultcolour;
        int top() const { return half ? fg : bg; }
        int bottom() const { return bg; }
    };
    int cols, rows;
    std::vector<cell> cells;
    int row = 0, col = 0, fg = defaultcolour, bg = defaultcolour;
    bool wrapnext = false;
    bool sawcolour256 = false, sawtruecolour = false, lowindex = false;
    std::string error;

    modelterm(int c, int r) : cols(c), rows(r), cells(static_cast<size_t>(c) * r) {}

    cell& at(int r, int c) { return cells[static_cast<size_t>(r) * cols + c]; }
    const cell& at(int r, int c) const { return cells[static_cast<size_t>(r) * cols + c]; }
    // The colour of dot row y (two per cell row) at column x.
    int dot(int x, int y) const {
        const cell& k = at(y / 2, x);
        return y % 2 ? k.bottom() : k.top();
    }

    void print(bool half) {
        if (wrapnext) error = "a character written past the last column";
        at(row, col) = {half, fg, bg};
        if (col == cols - 1)
            wrapnext = true;
        else
            ++col;
    }
    void feed(const std::string& s) {
        for (size_t k = 0; k < s.size();) {
            const auto b = static_cast<unsigned char>(s[k]);
            if (b == 0x1b && k + 1 < s.size() && s[k + 1] == '[') {
                size_t e = k + 2;
                bool priv = false;
                if (e < s.size() && s[e] == '?') priv = true, ++e;
                std::vector<int> p;
                int v = -1;
                while (e < s.size() && ((s[e] >= '0' && s[e] <= '9') || s[e] == ';')) {
                    if (s[e] == ';') {
                        p.push_back(v < 0 ? 0 : v);
                        v = -1;
                    } else {
                        v = (v < 0 ? 0 : v * 10) + (s[e] - '0');
                    }
                    ++e;
                }
                p.push_back(v < 0 ? 0 : v);
                if (e >= s.size()) {
                    error = "cut-off sequence";
                    return;
                }
                csi(priv, p, s[e], v < 0 && p.size() == 1);
                k = e + 1;
            } else if (b == 0xe2 && s.compare(k, 3, "\xe2\x96\x80") == 0) {
                print(true);
                k += 3;
            } else if (b == ' ') {
                print(false);
                ++k;
            } else if (b == '\r') {
                col = 0;
                wrapnext = false;
                ++k;
            } else if (b == '\n') {
                if (row < rows - 1)
                    ++row;
                else
                    error = "a line feed on the last row scrolls";
                wrapnext = false;
                ++k;
            } else {
                error = "unexpected byte " + std::to_string(b);
                return;
            }
            if (!error.empty()) return;
        }
    }
    void csi(bool priv, const std::vector<int>& p, char final, bool noparam) {
        const int n = noparam || p[0] == 0 ? 1 : p[0];
        if (priv) {
            if (p[0] != 2026 || (final != 'h' && final != 'l')) error = "unexpected private mode";
            return;
        }
        wrapnext = false;
        switch (final) {
        case 'H':
            row = n - 1;
            col = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
            break;
        case 'A':
            row -= n;
            break;
        case 'B':
            row += n;
            break;
        case 'C':
            col += n;
            break;
        case 'D':
            col -= n;
            break;
        case 'G':
            col = n - 1;
            break;
        case 'd':
            row = n - 1;
            break;
        case 'J':
            if (p[0] != 2) error = "partial erase";
            for (auto& c : cells)
                c = {false, defaultcolour, bg};
            break;
        case 'm': {
            for (size_t k = 0; k < p.size(); ++k) {
                if (p[k] == 0) {
                    fg = bg = defaultcolour;
                    continue;
                }
                if ((p[k] != 38 && p[k] != 48) || k + 1 >= p.size()) {
                    error = "unexpected SGR";
                    return;
                }
                int v = 0;
                if (p[k + 1] == 2 && k + 4 < p.size()) {
                    v = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
                    sawtruecolour = true;
                    (p[k] == 38 ? fg : bg) = v;
                    k += 4;
                } else if (p[k + 1] == 5 && k + 2 < p.size()) {
                    if (p[k + 2] < 16) lowindex = true;
                    sawcolour256 = true;
                    (p[k] == 38 ? fg : bg) = xterm256(p[k + 2]);
                    k += 2;
                } else {
                    error = "bad SGR colour";
                    return;
                }
            }
            break;
        }
        default:
            error = std::string("unexpected CSI ") + final;
        }
        if (row < 0 || row >= rows || col < 0 || col >= cols) error = "cursor off the screen";
    }
};

std::string text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What a fresh terminal shows after the encoder's whole redraw of pic.
modelterm fresh(const uint8_t* pic, const rawpalette& pal, int c, int r, colourdepth d) {
    termencoder e;
    e.resize(c, r, d);
    modelterm t(c, r);
    t.feed(text(e.encode(pic, pal)));
    return t;
}

// An asymmetric palette, so a swap of channels or of halves shows: entry 1 is a blue-heavy
// colour, 63 white, 64 the ramps' last entry (64 in every component, which the DAC keeps as 0).
rawpalette testpalette() {
    rawpalette p{};
    p[1] = {10, 20, 40};
    p[2] = {63, 0, 0};
    p[63] = {63, 63, 63};
    p[64] = {64, 64, 64};
    return p;
}

int rgbof(const std::array<uint8_t, 3>& e) {
    const auto c = frame::dacrgb(e);
    return c.r << 16 | c.g << 8 | c.b;
}

TEST(termencode, ThePictureIsTheLargestCentred4To3FitAndTheRestIsBlack) {
    struct sizecase {
        int cols, rows;
        frame::termfit fit;
    };
    const sizecase cases[] = {
        {80, 25, {67, 50, 6, 0}},     {160, 50, {133, 100, 13, 0}},
        {200, 60, {160, 120, 20, 0}}, {80, 60, {80, 60, 0, 30}},
        {100, 41, {100, 75, 0, 3}},   {1, 1, {1, 1, 0, 0}},
        {3, 1, {3, 2, 0, 0}},         {1, 10, {1, 1, 0, 9}},
        {82, 60, {82, 62, 0, 29}}, // 82 * 3/4 = 61.5 rounds up
    };
    const rawpalette pal = testpalette();
    std::vector<uint8_t> pic(frame::screensize, 1);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        EXPECT_EQ(frame::fitpicture(k.cols, k.rows), k.fit);
        // 4:3 within the rounding of one dot.
        EXPECT_LE(std::abs(3 * k.fit.w - 4 * k.fit.h), 4);
        auto t = fresh(pic.data(), pal, k.cols, k.rows, colourdepth::truecolor);
        ASSERT_EQ(t.error, "");
        for (int y = 0; y < 2 * k.rows; ++y) {
            for (int x = 0; x < k.cols; ++x) {
                const bool inside =
                    x >= k.fit.x && x < k.fit.x + k.fit.w && y >= k.fit.y && y < k.fit.y + k.fit.h;
                ASSERT_EQ(t.dot(x, y), inside ? rgbof(pal[1]) : 0) << "dot " << x << "," << y;
            }
        }
    }
}

TEST(termencode, FlatColoursComeOutExactlyAsTheDacShowsThemAndEntry64IsBlack) {
    const rawpalette pal = testpalette();
    struct colourcase {
        uint8_t index;
        int rgb;
    };
    // dac8: 10 -> 40, 20 -> 81, 40 -> 162; 63 -> 255; the 64s of entry 64 show as 0.
    const colourcase cases[] = {{1, 0x2851a2}, {2, 0xff0000}, {63, 0xffffff}, {64, 0x000000}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.index));
        std::vector<uint8_t> pic(frame::screensize, k.index);
        auto t = fresh(pic.data(), pal, 80, 25, colourdepth::truecolor);
        ASSERT_EQ(t.error, "");
        EXPECT_EQ(t.dot(40, 20), k.rgb);
        EXPECT_EQ(t.dot(40, 21), k.rgb);
    }
}

TEST(termencode, ALoneBright3x3StarStaysVisibleAt80x25WhereverItFalls) {
    const rawpalette pal = testpalette();
    // A cell of the 80x25 layout is 320/67 source columns by 4 rows: try every phase.
    for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 5; ++dx) {
            std::vector<uint8_t> pic(frame::screensize, 0);
            for (int y = 100 + dy; y < 103 + dy; ++y)
                for (int x = 150 + dx; x < 153 + dx; ++x)
                    pic[y * 320 + x] = 63;
            auto t = fresh(pic.data(), pal, 80, 25, colourdepth::truecolor);
            ASSERT_EQ(t.error, "");
            int brightest = 0;
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 80; ++x)
                    brightest = std::max(brightest, t.dot(x, y) & 0xff);
            EXPECT_GE(brightest, 80) << "star at phase " << dx << "," << dy;
        }
    }
}

TEST(termencode, AStillPictureCostsNothingAndOneChangedPixelFewBytes) {
    const rawpalette pal = testpalette();
    std::vector<uint8_t> pic(frame::screensize, 1);
    termencoder e;
    e.resize(160, 50, colourdepth::truecolor);
    modelterm t(160, 50);
    t.feed(text(e.encode(pic.data(), pal)));
    EXPECT_TRUE(e.encode(pic.data(), pal).empty());
    // A change too small to alter any cell's colour sends nothing either.
    pic[64000 - 1] = 1;
    EXPECT_TRUE(e.encode(pic.data(), pal).empty());

    for (int k = 0; k < 6; ++k)
        pic[100 * 320 + 160 + k] = 2;
    const std::string bytes = text(e.encode(pic.data(), pal));
    EXPECT_LT(bytes.size(), 120u);
    EXPECT_EQ(bytes.substr(0, 8), "\x1b[?2026h");
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "\x1b[?2026l");
    t.feed(bytes);
    ASSERT_EQ(t.error, "");
    const auto want = fresh(pic.data(), pal, 160, 50, colourdepth::truecolor);
    for (size_t k = 0; k < t.cells.size(); ++k)
        ASSERT_EQ(t.cells[k].top(), want.cells[k].top()) << k;
}

// The frames SCORCHER really draws, on the in-memory display.
struct scorcherrun {
    frame::headless host;
    std::vector<uint8_t> buf = std::vector<uint8_t>(frame::screensize, 0);
    frame::effectdef fx = scorcher::effect();
    scorcherrun() {
        frame::use(&host);
        frame::vscreen = buf.data();
        frame::clearscreen();
        fx.setpalette();
    }
    ~scorcherrun() {
        frame::vscreen = nullptr;
        frame::use(nullptr);
    }
    void step() { fx.nextframe(); }
};

// After every incremental update the model terminal must show what a whole redraw of the same
// frame shows: no lost cell, no stale colour, no wrong cursor move, across resizes and depths.
TEST(termencode, IncrementalUpdatesLeaveTheScreenAsAWholeRedrawWould) {
    struct sizecase {
        int cols, rows;
        colourdepth depth;
    };
    const sizecase cases[] = {{80, 25, colourdepth::truecolor},
                              {160, 50, colourdepth::ansi256},
                              {133, 37, colourdepth::truecolor},
                              {7, 3, colourdepth::ansi256},
                              // The picture starts at column 1.
                              {82, 30, colourdepth::truecolor},
                              {83, 30, colourdepth::ansi256},
                              {400, 120, colourdepth::truecolor}};
    scorcherrun run;
    termencoder e;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        e.resize(k.cols, k.rows, k.depth);
        modelterm t(k.cols, k.rows);
        for (int f = 0; f < 40; ++f) {
            for (int s = 0; s < 3; ++s)
                run.step();
            t.feed(text(e.encode(run.buf.data(), run.host.palette())));
            ASSERT_EQ(t.error, "") << "frame " << f;
            const auto want = fresh(run.buf.data(), run.host.palette(), k.cols, k.rows, k.depth);
            for (int y = 0; y < 2 * k.rows; ++y)
                for (int x = 0; x < k.cols; ++x)
                    ASSERT_EQ(t.dot(x, y), want.dot(x, y))
                        << "frame " << f << " dot " << x << "," << y;
        }
    }
}

TEST(termencode, EncodingAllocatesNothingOnceSized) {
    scorcherrun run;
    for (auto depth : {colourdepth::truecolor, colourdepth::ansi256}) {
        termencoder e;
        e.resize(160, 50, depth);
        const long before = fxtest::allocations();
        size_t sent = 0;
        for (int f = 0; f < 100; ++f) {
            run.step();
            sent += e.encode(run.buf.data(), run.host.palette()).size();
            if (f == 50) e.invalidate();
        }
        EXPECT_EQ(fxtest::allocations(), before);
        EXPECT_GT(sent, 100'000u);
    }
}

TEST(termencode, TheColourDepthDecidesTheSgrFormAnd256ColoursStayClose) {
    scorcherrun run;
    for (int s = 0; s < 300; ++s)
        run.step();
    const auto& pal = run.host.palette();
    auto tc = fresh(run.buf.data(), pal, 160, 50, colourdepth::truecolor);
    auto c256 = fresh(run.buf.data(), pal, 160, 50, colourdepth::ansi256);
    ASSERT_EQ(tc.error, "");
    ASSERT_EQ(c256.error, "");
    EXPECT_TRUE(tc.sawtruecolour);
    EXPECT_FALSE(tc.sawcolour256);
    EXPECT_TRUE(c256.sawcolour256);
    EXPECT_FALSE(c256.sawtruecolour);
    EXPECT_FALSE(c256.lowindex) << "indexes 0..15 follow the user's theme";
    int lit = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 160; ++x) {
            const int a = tc.dot(x, y), b = c256.dot(x, y);
            if (a != 0) ++lit;
            for (int sh : {16, 8, 0})
                ASSERT_LE(std::abs((a >> sh & 0xff) - (b >> sh & 0xff)), 48) << x << "," << y;
        }
    }
    EXPECT_GT(lit, 1000) << "the fire is there to compare";
}

TEST(termencode, APaletteChangeAloneRepaints) {
    rawpalette pal = testpalette();
    std::vector<uint8_t> pic(frame::screensize, 1);
    termencoder e;
    e.resize(80, 25, colourdepth::truecolor);
    modelterm t(80, 25);
    t.feed(text(e.encode(pic.data(), pal)));
    pal[1] = {0, 63, 0};
    t.feed(text(e.encode(pic.data(), pal)));
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.dot(40, 20), 0x00ff00);
}

TEST(termencode, EmptyAndHugeTerminals) {
    const rawpalette pal = testpalette();
    std::vector<uint8_t> pic(frame::screensize, 1);
    termencoder e;
    e.resize(0, 0, colourdepth::truecolor);
    EXPECT_TRUE(e.encode(pic.data(), pal).empty());
    e.resize(-3, 10, colourdepth::truecolor);
    EXPECT_TRUE(e.encode(pic.data(), pal).empty());
    // Beyond the largest drawing area the picture is centred in an area of that size.
    e.resize(3000, 800, colourdepth::truecolor);
    const auto f = e.fit();
    const auto inner = frame::fitpicture(termencoder::maxcols, termencoder::maxrows);
    EXPECT_EQ(f.w, inner.w);
    EXPECT_EQ(f.x, (3000 - termencoder::maxcols) / 2 + inner.x);
    EXPECT_EQ(f.y, 2 * ((800 - termencoder::maxrows) / 2) + inner.y);
    modelterm t(3000, 800);
    t.feed(text(e.encode(pic.data(), pal)));
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.dot(f.x + f.w / 2, f.y + f.h / 2), rgbof(pal[1]));
}

} // namespace
