// The terminal picture encoder, checked through a small model terminal that interprets its bytes:
// where the picture lands, what colours the cells show, and that damage tracking sends only what
// changed and still leaves the screen exactly as a whole redraw would.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocations.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "terminal/termencode.h"
#include "testhost.h"

namespace {

using frame::rawpalette;
using terminal::colourdepth;
using terminal::termencoder;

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
    enum glyph { space, upper, lower, full };
    struct cell {
        glyph g = space;
        int fg = defaultcolour, bg = defaultcolour;
        int top() const { return g == upper || g == full ? fg : bg; }
        int bottom() const { return g == lower || g == full ? fg : bg; }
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

    void print(glyph g) {
        if (wrapnext) error = "a character written past the last column";
        at(row, col) = {g, fg, bg};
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
            } else if (b == 0xe2 && s.compare(k, 2, "\xe2\x96") == 0 && k + 2 < s.size() &&
                       (s[k + 2] == '\x80' || s[k + 2] == '\x84' || s[k + 2] == '\x88')) {
                print(s[k + 2] == '\x80' ? upper : s[k + 2] == '\x84' ? lower : full);
                k += 3;
            } else if (b == ' ') {
                print(space);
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
                c = {space, defaultcolour, bg};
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
        frame::rect fit; // in dots, two a cell down
    };
    const sizecase cases[] = {
        {80, 25, {6, 0, 67, 50}},     {160, 50, {13, 0, 133, 100}},
        {200, 60, {20, 0, 160, 120}}, {80, 60, {0, 30, 80, 60}},
        {100, 41, {0, 3, 100, 75}},   {1, 1, {0, 0, 1, 1}},
        {3, 1, {0, 0, 3, 2}},         {1, 10, {0, 9, 1, 1}},
        {82, 60, {0, 29, 82, 62}}, // 82 * 3/4 = 61.5 rounds up
    };
    const rawpalette pal = testpalette();
    std::vector<uint8_t> pic(frame::screensize, 1);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        termencoder e;
        e.resize(k.cols, k.rows, colourdepth::truecolor);
        EXPECT_EQ(e.fit(), k.fit);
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
    fxtest::quiethost host;
    std::vector<uint8_t> buf = std::vector<uint8_t>(frame::screensize, 0);
    frame::effectdef fx = scorcher::effect();
    scorcherrun() {
        frame::use(&host, &host);
        frame::vscreen = buf.data();
        frame::clearscreen();
        fx.setpalette();
    }
    ~scorcherrun() {
        frame::vscreen = nullptr;
        frame::use(nullptr, nullptr);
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

// For a terminal of another character set: not one byte above 7Fh, and each cell shows the upper
// of its two dots as a whole redraw would show it, in both halves, frame after frame.
TEST(termencode, PlainCellsAreAsciiAndShowEachCellsUpperDot) {
    for (const colourdepth depth : {colourdepth::truecolor, colourdepth::ansi256}) {
        SCOPED_TRACE(depth == colourdepth::truecolor ? "truecolor" : "256 colours");
        scorcherrun run;
        termencoder e;
        e.resize(80, 25, depth);
        e.setplain(true);
        modelterm t(80, 25);
        for (int f = 0; f < 30; ++f) {
            for (int s = 0; s < 3; ++s)
                run.step();
            const std::string bytes = text(e.encode(run.buf.data(), run.host.palette()));
            ASSERT_TRUE(
                std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
                << "frame " << f;
            t.feed(bytes);
            ASSERT_EQ(t.error, "") << "frame " << f;
            const auto want = fresh(run.buf.data(), run.host.palette(), 80, 25, depth);
            for (int r = 0; r < 25; ++r)
                for (int x = 0; x < 80; ++x) {
                    ASSERT_EQ(t.dot(x, 2 * r), want.dot(x, 2 * r)) << "frame " << f;
                    ASSERT_EQ(t.dot(x, 2 * r + 1), want.dot(x, 2 * r)) << "frame " << f;
                }
        }
    }
}

// With a colour tolerance, what the terminal shows drifts from the exact picture only within it:
// no cell ever more than the tolerance off, little off on average, and exact once the picture
// stands still. Both effects' real frames, every second one sent, as the display does.
TEST(termencode, AToleratedDriftStaysWithinBoundsAndAStillPictureBecomesExact) {
    struct fx {
        const char* name;
        frame::effectdef def;
    };
    for (const fx& k : {fx{"scorcher", scorcher::effect()}, fx{"novaflux", novaflux::effect()}}) {
        SCOPED_TRACE(k.name);
        fxtest::quiethost host;
        std::vector<uint8_t> buf(frame::screensize, 0);
        frame::use(&host, &host);
        frame::vscreen = buf.data();
        frame::clearscreen();
        if (k.def.seedrandom) k.def.seedrandom();
        if (k.def.placeobjects) k.def.placeobjects();
        k.def.setpalette();
        constexpr int tol = 6;
        termencoder e;
        e.resize(160, 50, colourdepth::truecolor);
        e.settolerance(tol);
        modelterm t(160, 50);
        auto errors = [&] {
            const auto want = fresh(buf.data(), host.palette(), 160, 50, colourdepth::truecolor);
            double sum = 0;
            int worst = 0;
            for (int y = 0; y < 100; ++y) {
                for (int x = 0; x < 160; ++x) {
                    for (int sh : {16, 8, 0}) {
                        const int d =
                            std::abs((t.dot(x, y) >> sh & 0xff) - (want.dot(x, y) >> sh & 0xff));
                        sum += d;
                        worst = std::max(worst, d);
                    }
                }
            }
            return std::pair{sum / (160 * 100 * 3), worst};
        };
        double meansum = 0;
        int worst = 0, sends = 0, inexact = 0;
        for (int f = 0; f < 400; ++f) {
            k.def.nextframe();
            if (f % 2) continue;
            t.feed(text(e.encode(buf.data(), host.palette())));
            ASSERT_EQ(t.error, "");
            if (f < 100) continue; // the effect's start, mostly black
            const auto [mean, most] = errors();
            meansum += mean;
            worst = std::max(worst, most);
            inexact += most > 0;
            ++sends;
        }
        EXPECT_LE(worst, tol);
        EXPECT_LE(meansum / sends, 2.0);
        EXPECT_GT(inexact, 0) << "the tolerance is in use";
        // The picture stops: the next update makes it exact, the one after sends nothing.
        t.feed(text(e.encode(buf.data(), host.palette())));
        EXPECT_GT(errors().second, 0);
        t.feed(text(e.encode(buf.data(), host.palette())));
        EXPECT_EQ(errors().second, 0);
        EXPECT_TRUE(e.encode(buf.data(), host.palette()).empty());
        std::printf("%s: mean error %.2f, largest %d of 255\n", k.name, meansum / sends, worst);
        frame::vscreen = nullptr;
        frame::use(nullptr, nullptr);
    }
}

// What a fresh terminal shows after a whole redraw of pic in 256 colours, dithered or not.
modelterm fresh256(const uint8_t* pic, const rawpalette& pal, int c, int r, bool dither) {
    termencoder e;
    e.resize(c, r, colourdepth::ansi256);
    e.setdither(dither);
    modelterm t(c, r);
    t.feed(text(e.encode(pic, pal)));
    return t;
}

// The picture stands still: the next update brings the exact dithered picture of a whole
// redraw, the one after sends nothing.
void standsstill(termencoder& e, modelterm& t, const uint8_t* pic, const rawpalette& pal) {
    t.feed(text(e.encode(pic, pal)));
    const auto want = fresh(pic, pal, t.cols, t.rows, colourdepth::ansi256);
    for (size_t n = 0; n < want.cells.size(); ++n) {
        ASSERT_EQ(t.cells[n].top(), want.cells[n].top()) << "cell " << n;
        ASSERT_EQ(t.cells[n].bottom(), want.cells[n].bottom()) << "cell " << n;
    }
    EXPECT_TRUE(e.encode(pic, pal).empty());
}

// In 256 colours a tolerance keeps a cell's palette entries while the colour they were chosen
// for stays near the one wanted. A patch whose colour drifts a DAC step a frame: every cell shows
// exactly what a whole redraw of a colour within the tolerance shows, so never one further off
// (or, undithered, its mix's main entries) for far fewer bytes than exact cells; the black half
// stays exact. SCORCHER's frames: black stays exact throughout. Both then stand still and become
// exact.
TEST(termencode, In256ColoursAToleratedCellShowsANearColourAndAStillPictureBecomesExact) {
    struct coarsecase {
        int tol;
        bool dither;
    };
    const coarsecase cases[] = {{12, true}, {48, true}, {48, false}, {96, false}};
    constexpr int cols = 20, rows = 10;
    for (const auto& k : cases) {
        SCOPED_TRACE("tolerance " + std::to_string(k.tol) + (k.dither ? "" : ", undithered"));
        // The left half a colour, the right half black.
        std::vector<uint8_t> pic(frame::screensize, 0);
        for (int y = 0; y < frame::rows; ++y)
            std::fill_n(pic.begin() + y * frame::cols, frame::cols / 2, uint8_t{1});
        rawpalette pal{};
        termencoder e, exact;
        e.resize(cols, rows, colourdepth::ansi256);
        e.settolerance(k.tol);
        e.setdither(k.dither);
        exact.resize(cols, rows, colourdepth::ansi256);
        modelterm t(cols, rows);
        std::vector<std::pair<int, modelterm>> seen; // each colour shown, and its redraw
        size_t bytes = 0, exactbytes = 0;
        for (int f = 0; f < 48; ++f) {
            pal[1] = {static_cast<uint8_t>(8 + f), static_cast<uint8_t>(4 + f / 2),
                      static_cast<uint8_t>(40 - f / 3)};
            const std::string out = text(e.encode(pic.data(), pal));
            bytes += out.size();
            exactbytes += exact.encode(pic.data(), pal).size();
            t.feed(out);
            ASSERT_EQ(t.error, "");
            // Undithered, a cell may show the exact dithered picture too.
            seen.emplace_back(rgbof(pal[1]), fresh256(pic.data(), pal, cols, rows, true));
            if (!k.dither)
                seen.emplace_back(rgbof(pal[1]), fresh256(pic.data(), pal, cols, rows, false));
            const int now = rgbof(pal[1]);
            for (int y = 0; y < 2 * rows; ++y)
                for (int x = 0; x < cols; ++x) {
                    const bool near = std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
                        for (int sh : {16, 8, 0})
                            if (std::abs((s.first >> sh & 0xff) - (now >> sh & 0xff)) > k.tol)
                                return false;
                        return s.second.dot(x, y) == t.dot(x, y);
                    });
                    ASSERT_TRUE(near) << "frame " << f << " dot " << x << "," << y;
                    if (x >= cols / 2) {
                        ASSERT_EQ(t.dot(x, y), 0) << "frame " << f;
                    }
                }
        }
        EXPECT_LT(bytes, exactbytes / 2) << "the tolerance is not in use";

        scorcherrun run;
        termencoder fx;
        fx.resize(80, 25, colourdepth::ansi256);
        fx.settolerance(k.tol);
        fx.setdither(k.dither);
        modelterm ft(80, 25);
        for (int f = 0; f < 60; ++f) {
            for (int s = 0; s < 3; ++s)
                run.step();
            ft.feed(text(fx.encode(run.buf.data(), run.host.palette())));
            ASSERT_EQ(ft.error, "");
            // The dots whose average is black, not merely dithered to black.
            const auto want =
                fresh(run.buf.data(), run.host.palette(), 80, 25, colourdepth::truecolor);
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 80; ++x)
                    if (want.dot(x, y) == 0) {
                        ASSERT_EQ(ft.dot(x, y), 0) << "frame " << f;
                    }
        }

        standsstill(e, t, pic.data(), pal);
        standsstill(fx, ft, run.buf.data(), run.host.palette());
    }
}

TEST(termencode, EncodingAllocatesNothingOnceSized) {
    struct alloccase {
        colourdepth depth;
        int tol;
        bool dither;
    };
    scorcherrun run;
    for (auto [depth, tol, dither] :
         {alloccase{colourdepth::truecolor, 0, true}, alloccase{colourdepth::ansi256, 0, true},
          alloccase{colourdepth::ansi256, 96, false}}) {
        termencoder e;
        e.resize(160, 50, depth);
        e.settolerance(tol);
        e.setdither(dither);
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

TEST(termencode, TheColourDepthDecidesTheSgrForm) {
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
}

// Colour science of our own, so the encoder is not checked against itself.
double tolinear(int code) {
    const double v = code / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::array<double, 3> oklab(double r, double g, double b) {
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// OKLab of the light a patch of dots gives off, averaged in linear light.
std::array<double, 3> patchlab(const modelterm& t, int x0, int y0, int w, int h) {
    double sum[3] = {};
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += tolinear(t.dot(x, y) >> (16 - 8 * c) & 0xff);
    const double n = w * h;
    return oklab(sum[0] / n, sum[1] / n, sum[2] / n);
}

double chroma(const std::array<double, 3>& c) {
    return std::hypot(c[1], c[2]);
}

// A 256-colour terminal has no colour near the fire's dim reds (nearest-colour mapping showed
// (48, 8, 0) as a neutral grey): every entry of both ramps, as a flat area, must average to its
// true colour over any 4x4 dots, and a clearly coloured entry must not come out grey.
TEST(termencode, In256ColoursEveryRampEntryAveragesToItsTrueColour) {
    struct ramp {
        const char* name;
        frame::effectdef fx;
    };
    const ramp ramps[] = {{"scorcher", scorcher::effect()}, {"novaflux", novaflux::effect()}};
    for (const auto& r : ramps) {
        fxtest::quiethost host;
        frame::use(&host, &host);
        r.fx.setpalette();
        frame::use(nullptr, nullptr);
        const rawpalette pal = host.palette();
        double worst = 0;
        for (int entry = 0; entry <= 64; ++entry) {
            SCOPED_TRACE(std::string(r.name) + " entry " + std::to_string(entry));
            std::vector<uint8_t> pic(frame::screensize, static_cast<uint8_t>(entry));
            const auto t = fresh(pic.data(), pal, 160, 50, colourdepth::ansi256);
            ASSERT_EQ(t.error, "");
            const auto c = frame::dacrgb(pal[entry]);
            const auto want = oklab(tolinear(c.r), tolinear(c.g), tolinear(c.b));
            // Two patches at different phases of any pattern, well inside the picture.
            for (auto [x, y] : {std::pair{60, 40}, {73, 55}}) {
                const auto got = patchlab(t, x, y, 4, 4);
                const double d = std::hypot(got[0] - want[0], got[1] - want[1], got[2] - want[2]);
                worst = std::max(worst, d);
                EXPECT_LE(d, 0.04) << "patch at " << x << "," << y;
                // Below a chroma of 0.04 the grey of the same lightness is itself within bounds.
                if (chroma(want) >= 0.04) {
                    EXPECT_GE(chroma(got), chroma(want) / 2);
                }
            }
        }
        std::printf("%s: worst entry %.3f OKLab from its true colour\n", r.name, worst);
    }
}

// A DAC colour the 256-colour palette holds exactly is shown as that entry alone, on every dot:
// the greys of the ramp (8 + 10 n) and cube colours (levels 0, 95, 135, 175, 215, 255) that the
// DAC's steps hit, so an off-by-one entry shows.
TEST(termencode, In256ColoursAColourThePaletteHoldsIsThatEntryAlone) {
    struct heldcase {
        std::array<uint8_t, 3> dac;
        int entry;
    };
    // dac8: 2 -> 8, 7 -> 28, 12 -> 48, 34 -> 138, 44 -> 178; 53 -> 215, 63 -> 255.
    const heldcase cases[] = {
        {{2, 2, 2}, 232},
        {{7, 7, 7}, 234},
        {{12, 12, 12}, 236},
        {{34, 34, 34}, 245},
        {{44, 44, 44}, 249},
        {{0, 0, 0}, 16},
        {{63, 63, 63}, 231},
        {{63, 0, 0}, 196},
        {{0, 53, 63}, 16 + 6 * 4 + 5},
        {{53, 63, 0}, 16 + 36 * 4 + 6 * 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.dac[0]) + "," + std::to_string(k.dac[1]) + "," +
                     std::to_string(k.dac[2]));
        rawpalette pal{};
        pal[7] = k.dac;
        std::vector<uint8_t> pic(frame::screensize, 7);
        const auto t = fresh(pic.data(), pal, 80, 25, colourdepth::ansi256);
        ASSERT_EQ(t.error, "");
        for (int y = 0; y < 50; ++y)
            for (int x = 6; x < 6 + 67; ++x)
                ASSERT_EQ(t.dot(x, y), xterm256(k.entry)) << "dot " << x << "," << y;
    }
}

// Dithering changes more cells than nearest colours did; it may cost at most half again the
// 13 810 bytes a frame that nearest colours sent for these frames.
TEST(termencode, DitheredFramesCostAtMostHalfAgainTheNearestColours) {
    scorcherrun run;
    termencoder e;
    e.resize(160, 50, colourdepth::ansi256);
    for (int s = 0; s < 500; ++s)
        run.step();
    e.encode(run.buf.data(), run.host.palette());
    size_t bytes = 0;
    for (int f = 0; f < 256; ++f) {
        run.step();
        bytes += e.encode(run.buf.data(), run.host.palette()).size();
    }
    EXPECT_LE(bytes / 256, 13810u * 3 / 2);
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
    termencoder largest;
    largest.resize(termencoder::maxcols, termencoder::maxrows, colourdepth::truecolor);
    const auto inner = largest.fit();
    EXPECT_EQ(f.w, inner.w);
    EXPECT_EQ(f.x, (3000 - termencoder::maxcols) / 2 + inner.x);
    EXPECT_EQ(f.y, 2 * ((800 - termencoder::maxrows) / 2) + inner.y);
    modelterm t(3000, 800);
    t.feed(text(e.encode(pic.data(), pal)));
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.dot(f.x + f.w / 2, f.y + f.h / 2), rgbof(pal[1]));
}

} // namespace
