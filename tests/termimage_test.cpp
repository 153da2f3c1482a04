// The image encoders (sixel and the kitty protocol), checked by decoding what they send back into
// pixels with decoders of our own: where the picture lands, that every screen pixel shows its
// source pixel's palette entry, and that updates send only changed cells yet leave the same
// pixels as a whole redraw. And the start-up answers that choose the picture.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "allocations.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "terminal/termimage.h"
#include "terminal/termquery.h"
#include "testhost.h"

namespace {

using frame::rawpalette;
using terminal::pixelfit;
using terminal::termpixels;

std::string text(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The background a terminal's theme gives (a default xterm's white): what an erase fills with
// unless a colour was set.
constexpr int themebackground = 0xffffff;

// A screen of pixels as a terminal with images keeps it: each pixel's colour as 0xRRGGBB, -1
// where nothing was drawn. Text cells are cellw x cellh; only what the encoders send is known:
// CSI H, the colour and erase sequences, sixel images and kitty-protocol commands. It holds the
// encoders to the protocols' limits: a sixel image must stay off the last row (touching it can
// scroll the screen) unless that is the only row, a kitty chunk carries at most 4096 bytes, and a
// terminal that does not edit images in place (inplace false) refuses frame edits. A kitty image
// placed over cells (c=, r=) is scaled as kitty 0.26 was seen to do it: nearest, sampled at each
// screen pixel's centre, over the cells less the offset into the first; PNGs are read by libpng.
struct pixelterm {
    termpixels t;
    int w, h;
    std::vector<int> px;
    int row = 0, col = 0;
    int background = themebackground; // the SGR background
    bool inplace = true;
    std::string error;
    struct kittyimg {
        int id, x, y, w, h; // screen pixels
        int iw, ih;         // the image's own pixels, px
        std::vector<int> px;
    };
    std::vector<kittyimg> images;                   // in the order placed: the last on top
    std::string chunks, chunkkeys;                  // a kitty command being received
    int sixels = 0, opaques = 0, kittycommands = 0; // opaques: opaque sixel images
    int lastimagew = 0, lastimageh = 0;
    int lastdrawn = 0;           // pixels the last sixel image set (a pixel set twice counts twice)
    std::vector<int> bandpasses; // the last sixel image's passes in each band
    int lastkittyw = 0, lastkittyh = 0; // the last kitty image or edit's pixels

    explicit pixelterm(termpixels tp)
        : t(tp), w(tp.cols * tp.cellw), h(tp.rows * tp.cellh), px(static_cast<size_t>(w) * h, -1) {}

    int at(int x, int y) const {
        for (auto i = images.rbegin(); i != images.rend(); ++i)
            if (x >= i->x && x < i->x + i->w && y >= i->y && y < i->y + i->h) {
                const long ix = (2L * (x - i->x) + 1) * i->iw / (2L * i->w);
                const long iy = (2L * (y - i->y) + 1) * i->ih / (2L * i->h);
                return i->px[static_cast<size_t>(iy) * i->iw + ix];
            }
        return px[static_cast<size_t>(y) * w + x];
    }

    void feed(const std::string& s) {
        size_t k = 0;
        while (k < s.size() && error.empty()) {
            if (s.compare(k, 2, "\x1b[") == 0) {
                size_t e = k + 2;
                while (e < s.size() && (isdigit(static_cast<unsigned char>(s[e])) || s[e] == ';'))
                    ++e;
                const std::string p = s.substr(k + 2, e - k - 2);
                if (e >= s.size()) return void(error = "cut CSI");
                if (s[e] == 'H') {
                    int r = 1, c = 1;
                    std::sscanf(p.c_str(), "%d;%d", &r, &c);
                    row = r - 1, col = c - 1;
                } else if (s[e] == 'J') {
                    std::fill(px.begin(), px.end(), background);
                } else if (s[e] == 'm') {
                    if (p.empty() || p == "0")
                        background = themebackground;
                    else if (p == "48;5;16")
                        background = 0;
                    else
                        return void(error = "unexpected SGR " + p);
                } else {
                    return void(error = "unexpected CSI " + std::string(1, s[e]));
                }
                k = e + 1;
            } else if (s.compare(k, 2, "\x1bP") == 0) {
                const size_t end = s.find("\x1b\\", k);
                if (end == std::string::npos) return void(error = "cut DCS");
                sixel(s.substr(k + 2, end - k - 2));
                k = end + 2;
            } else if (s.compare(k, 3, "\x1b_G") == 0) {
                const size_t end = s.find("\x1b\\", k);
                if (end == std::string::npos) return void(error = "cut APC");
                kitty(s.substr(k + 3, end - k - 3));
                k = end + 2;
            } else {
                return void(error = "unexpected byte " + std::to_string(uint8_t(s[k])));
            }
        }
    }

    // A sixel image at the cursor: "0;1;0q" (clear pixels keep what is beneath) or "0;0;0q"
    // (opaque), raster attributes, then the data. As xterm 379 was seen to do it, an opaque
    // image's raster is filled with register 0 at its first sixel (none, no fill), and a pixel
    // shows its register's last definition in the image.
    void sixel(const std::string& d) {
        ++sixels;
        const bool opaque = d.compare(0, 7, "0;0;0q\"") == 0;
        if (!opaque && d.compare(0, 7, "0;1;0q\"") != 0)
            return void(error = "unexpected sixel header");
        if (opaque) ++opaques;
        size_t k = 7;
        int pan = 0, pad = 0, iw = 0, ih = 0;
        if (std::sscanf(d.c_str() + k, "%d;%d;%d;%d", &pan, &pad, &iw, &ih) != 4 || pan != 1 ||
            pad != 1)
            return void(error = "raster attributes");
        lastimagew = iw, lastimageh = ih;
        lastdrawn = 0;
        bandpasses.assign(1, 1);
        while (k < d.size() && (isdigit(static_cast<unsigned char>(d[k])) || d[k] == ';'))
            ++k;
        std::array<int, 256> reg{};
        std::array<bool, 256> defined{};
        int colour = -1, x = 0, band = 0;
        bool filled = false;
        const int x0 = col * t.cellw, y0 = row * t.cellh;
        if (t.rows > 1 && y0 + ih > (t.rows - 1) * t.cellh)
            return void(error = "a sixel image reaching the last row");
        if (x0 + iw > w || y0 + ih > h) return void(error = "an image past the screen");
        // The image's pixels as registers, -1 where clear.
        std::vector<int> regs(static_cast<size_t>(iw) * ih, -1);
        auto put = [&](char c, int n) {
            if (opaque && !filled) {
                std::fill(regs.begin(), regs.end(), 0);
                filled = true;
            }
            // A clear column ('?') sets nothing, so needs no colour.
            if (c != '?' && (colour < 0 || !defined[colour]))
                return void(error = "undefined register");
            for (int i = 0; i < n; ++i, ++x) {
                for (int b = 0; b < 6; ++b) {
                    if (!((c - 63) >> b & 1)) continue;
                    if (x >= iw || 6 * band + b >= ih)
                        return void(error = "a pixel outside the image");
                    regs[static_cast<size_t>(6 * band + b) * iw + x] = colour;
                    ++lastdrawn;
                }
            }
        };
        while (k < d.size() && error.empty()) {
            const char c = d[k];
            if (c == '#') {
                int v[5], n = 0;
                ++k;
                v[0] = 0;
                while (k < d.size() && (isdigit(static_cast<unsigned char>(d[k])) || d[k] == ';')) {
                    if (d[k] == ';') {
                        if (++n >= 5) return void(error = "colour");
                        v[n] = 0;
                    } else {
                        v[n] = v[n] * 10 + (d[k] - '0');
                    }
                    ++k;
                }
                if (v[0] > 255) return void(error = "register past 255");
                if (n == 4) {
                    // As xterm has it: a definition does not select the register.
                    if (v[1] != 2) return void(error = "not RGB");
                    auto to8 = [](int pct) { return (pct * 255 + 50) / 100; };
                    reg[v[0]] = to8(v[2]) << 16 | to8(v[3]) << 8 | to8(v[4]);
                    defined[v[0]] = true;
                } else {
                    colour = v[0];
                }
            } else if (c == '!') {
                int n = 0;
                ++k;
                while (k < d.size() && isdigit(static_cast<unsigned char>(d[k])))
                    n = n * 10 + (d[k++] - '0');
                put(d[k++], n);
            } else if (c == '$') {
                x = 0, ++k;
                ++bandpasses.back();
            } else if (c == '-') {
                x = 0, ++band, ++k;
                bandpasses.push_back(1);
            } else if (c >= 63 && c <= 126) {
                put(c, 1), ++k;
            } else {
                return void(error = "unexpected sixel byte");
            }
        }
        if (!error.empty()) return;
        if (filled && !defined[0]) return void(error = "the background register undefined");
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x)
                if (const int r = regs[static_cast<size_t>(y) * iw + x]; r >= 0)
                    px[static_cast<size_t>(y0 + y) * w + x0 + x] = reg[r];
    }

    static std::vector<uint8_t> unbase64(const std::string& s) {
        std::vector<uint8_t> out;
        uint32_t v = 0;
        int bits = 0;
        for (char c : s) {
            int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
            if (d < 0) continue;
            v = v << 6 | static_cast<uint32_t>(d);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<uint8_t>(v >> bits));
            }
        }
        return out;
    }

    static int key(const std::string& keys, const char* name, int none = -1) {
        const std::string k = std::string(name) + "=";
        for (size_t at = 0; at < keys.size();) {
            const size_t end = std::min(keys.find(',', at), keys.size());
            if (keys.compare(at, k.size(), k) == 0) return std::atoi(keys.c_str() + at + k.size());
            at = end + 1;
        }
        return none;
    }

    void kitty(const std::string& d) {
        ++kittycommands;
        const size_t semi = d.find(';');
        const std::string keys = d.substr(0, semi);
        const std::string payload = semi == std::string::npos ? "" : d.substr(semi + 1);
        if (payload.size() > 4096) return void(error = "a chunk of over 4096 bytes");
        if (chunks.empty() && chunkkeys.empty()) chunkkeys = keys;
        chunks += payload;
        if (key(keys, "m", 0) == 1) return; // more chunks follow, carrying only m
        const std::string all = chunkkeys;
        std::vector<uint8_t> data = unbase64(chunks);
        int sw = key(all, "s"), sv = key(all, "v");
        if (key(all, "f") == 100) {
            // A PNG file, its size its own.
            png_image im{};
            im.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&im, data.data(), data.size()))
                return void(error = "not a PNG");
            im.format = PNG_FORMAT_RGB;
            std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(im));
            if (!png_image_finish_read(&im, nullptr, rgb.data(), 0, nullptr))
                return void(error = std::string("a bad PNG: ") + im.message);
            sw = static_cast<int>(im.width), sv = static_cast<int>(im.height);
            data = std::move(rgb);
        } else if (key(all, "f") != 24 && !data.empty()) {
            return void(error = "format");
        } else if (all.find("o=z") != std::string::npos) {
            // zlib's stream; the size told must be what came.
            if (key(all, "S") != static_cast<int>(data.size()))
                return void(error = "compressed size");
            std::vector<uint8_t> raw(static_cast<size_t>(sw) * sv * 3);
            uLongf n = raw.size();
            if (uncompress(raw.data(), &n, data.data(), data.size()) != Z_OK || n != raw.size())
                return void(error = "not a zlib stream of the image's size");
            data = std::move(raw);
        }
        chunks.clear();
        chunkkeys.clear();
        const int a = all.find("a=T") != std::string::npos   ? 'T'
                      : all.find("a=f") != std::string::npos ? 'f'
                      : all.find("a=a") != std::string::npos ? 'a'
                      : all.find("a=d") != std::string::npos ? 'd'
                                                             : '?';
        const int id = key(all, "i");
        if (id != terminal::kittyencoder::imageid && id != terminal::kittyencoder::otherid)
            return void(error = "unexpected image id");
        auto found =
            std::find_if(images.begin(), images.end(), [&](auto& i) { return i.id == id; });
        if (a == 'a') return;
        if (a == 'd') {
            if (all.find("d=I") == std::string::npos) return void(error = "unexpected delete");
            if (found != images.end()) images.erase(found);
            return;
        }
        if (a == '?') return void(error = "unexpected kitty action");
        if (key(all, "f") != 24 && key(all, "f") != 100) return void(error = "format");
        if (a == 'f' && !inplace) return void(error = "an edit in place, which this one refuses");
        if (a == 'f' && key(all, "r") != 1) return void(error = "an edit of another frame");
        if (static_cast<size_t>(sw) * sv * 3 != data.size()) return void(error = "payload size");
        lastkittyw = sw, lastkittyh = sv;
        if (a == 'T') {
            if (key(all, "C") != 1) return void(error = "the cursor would move");
            if (found != images.end()) return void(error = "an id sent again deletes the image");
            const int x = col * t.cellw + key(all, "X", 0), y = row * t.cellh + key(all, "Y", 0);
            const int c = key(all, "c", 0), r = key(all, "r", 0);
            if ((c > 0) != (r > 0)) return void(error = "one of c and r");
            const int dw = c > 0 ? (col + c) * t.cellw - x : sw;
            const int dh = r > 0 ? (row + r) * t.cellh - y : sv;
            if (dw < 1 || dh < 1) return void(error = "placed over nothing");
            images.push_back(
                {id, x, y, dw, dh, sw, sv, std::vector<int>(static_cast<size_t>(sw) * sv, -1)});
            found = images.end() - 1;
        }
        if (found == images.end()) return void(error = "an edit of no image");
        const int ix = a == 'f' ? key(all, "x", 0) : 0, iy = a == 'f' ? key(all, "y", 0) : 0;
        if (ix + sw > found->iw || iy + sv > found->ih)
            return void(error = "edit outside the image");
        for (int y = 0; y < sv; ++y)
            for (int x = 0; x < sw; ++x) {
                const uint8_t* p = &data[(static_cast<size_t>(y) * sw + x) * 3];
                found->px[static_cast<size_t>(iy + y) * found->iw + ix + x] =
                    p[0] << 16 | p[1] << 8 | p[2];
            }
    }
};

// SCORCHER's real frames on the in-memory display.
struct scorcherrun {
    fxtest::quiethost host;
    std::vector<uint8_t> buf = std::vector<uint8_t>(frame::screensize, 0);
    frame::effectdef fx;
    explicit scorcherrun(frame::effectdef def = scorcher::effect()) : fx(def) {
        frame::use(&host, &host);
        frame::vscreen = buf.data();
        frame::clearscreen();
        if (fx.seedrandom) fx.seedrandom();
        if (fx.placeobjects) fx.placeobjects();
        fx.setpalette();
    }
    ~scorcherrun() {
        frame::vscreen = nullptr;
        frame::use(nullptr, nullptr);
    }
};

int rgbof(const std::array<uint8_t, 3>& e) {
    const auto c = frame::dacrgb(e);
    return c.r << 16 | c.g << 8 | c.b;
}

// The colour a sixel register shows for a palette entry: through the percent steps.
int viapercent(const std::array<uint8_t, 3>& e) {
    int v = 0;
    for (int k = 0; k < 3; ++k) {
        const int pct = (frame::dac8(e[k]) * 100 + 127) / 255;
        v = v << 8 | (pct * 255 + 50) / 100;
    }
    return v;
}

// The source pixel a screen pixel of the picture shows: the encoders' own nearest map, or, for
// a kitty image of the 320x200 frame that the terminal scales, the model's.
std::pair<int, int> sourceof(int x, int y, const pixelfit& f, bool terminalscales) {
    if (terminalscales)
        return {static_cast<int>((2L * (x - f.x) + 1) * 320 / (2L * f.w)),
                static_cast<int>((2L * (y - f.y) + 1) * 200 / (2L * f.h))};
    return {(x - f.x) * 320 / f.w, (y - f.y) * 200 / f.h};
}

TEST(termimage, ThePictureIsTheLargest4To3WithWholeColumnsPerPixelCentred) {
    struct fitcase {
        int cols, rows, cw, ch;
        pixelfit fit;
    };
    const fitcase cases[] = {
        {80, 29, 6, 13, {320, 240, 80, 68, 1}},         // xterm's 6x13 font, scale 1
        {160, 49, 6, 13, {640, 480, 160, 78, 2}},       // 964x654 less a row
        {400, 100, 10, 20, {1600, 1200, 1200, 400, 5}}, // capped at 5
        {40, 10, 6, 13, {173, 130, 33, 0, 0}},          // shrunk below 320 across
        {0, 10, 6, 13, {}},
        {80, 24, 0, 16, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        const pixelfit f = terminal::fitpixels(k.cols, k.rows, k.cw, k.ch);
        EXPECT_EQ(f, k.fit);
        if (f.w == 0) continue;
        EXPECT_LE(f.x + f.w, k.cols * k.cw);
        EXPECT_LE(f.y + f.h, k.rows * k.ch);
        EXPECT_LE(std::abs(3 * f.w - 4 * f.h), 4);
        if (f.scale > 0) {
            EXPECT_EQ(f.w, 320 * f.scale);
        }
    }
}

// Every screen pixel of the picture shows its source pixel, nothing is drawn outside it, and an
// update (sixel: the changed band of cells; kitty: the changed rectangle written in place)
// leaves the screen as a whole redraw would. Two sizes each: scale 1 and a shrunk picture.
TEST(termimage, BothProtocolsShowEverySourcePixelAndUpdatesMatchAWholeRedraw) {
    const termpixels sizes[] = {{80, 30, 6, 13}, {50, 12, 7, 15}};
    using format = terminal::kittyencoder::format;
    // 0 sixel, 1 kitty (PNG) editing in place, 2 kitty replacing whole images, 3 kitty with RGB.
    const char* names[] = {"sixel ", "kitty ", "kitty, whole ", "kitty, rgb "};
    for (int k = 0; k < 8; ++k) {
        const int proto = k % 4 ? 1 : 0;
        const bool whole = k % 4 == 2;
        const format fmt = k % 4 == 3 ? format::rgb : format::png;
        const bool stars = k >= 4;
        for (const auto& tp : sizes) {
            SCOPED_TRACE(names[k % 4] + std::to_string(tp.cols) +
                         (stars ? " novaflux" : " scorcher"));
            scorcherrun run(stars ? novaflux::effect() : scorcher::effect());
            terminal::sixelencoder sx;
            terminal::kittyencoder kt;
            auto encode = [&](auto& e) {
                return text(e.encode(run.buf.data(), run.host.palette()));
            };
            kt.setinplace(!whole);
            kt.setformat(fmt);
            proto ? kt.resize(tp) : sx.resize(tp);
            pixelterm term(tp);
            term.inplace = !whole;
            for (int f = 0; f < 30; ++f) {
                for (int s = 0; s < 7; ++s)
                    run.fx.nextframe();
                const std::string bytes = proto ? encode(kt) : encode(sx);
                term.feed(bytes);
                ASSERT_EQ(term.error, "") << "frame " << f;
                if (proto) {
                    // Given back now, the terminal keeps no image, whichever id is on screen.
                    pixelterm after = term;
                    after.feed(text(terminal::kittyencoder::remove()));
                    ASSERT_EQ(after.error, "");
                    EXPECT_TRUE(after.images.empty()) << "frame " << f;
                }
                // A fresh terminal and encoder, drawn whole.
                terminal::sixelencoder sx2;
                terminal::kittyencoder kt2;
                proto ? kt2.resize(tp) : sx2.resize(tp);
                pixelterm whole(tp);
                const std::string full = proto ? encode(kt2) : encode(sx2);
                whole.feed(full);
                ASSERT_EQ(whole.error, "");
                const pixelfit fit = proto ? kt.fit() : sx.fit();
                for (int y = 0; y < term.h; ++y) {
                    for (int x = 0; x < term.w; ++x) {
                        const bool inside =
                            x >= fit.x && x < fit.x + fit.w && y >= fit.y && y < fit.y + fit.h;
                        int want = 0; // the clear's black
                        if (inside) {
                            const auto [sxp, syp] = sourceof(x, y, fit, proto && fit.scale > 0);
                            const auto& e = run.host.palette()[run.buf[syp * 320 + sxp]];
                            want = proto ? rgbof(e) : viapercent(e);
                        }
                        ASSERT_EQ(whole.at(x, y), want) << "whole, pixel " << x << "," << y;
                        ASSERT_EQ(term.at(x, y), want)
                            << "frame " << f << " pixel " << x << "," << y;
                    }
                }
            }
            // Nothing changed, nothing sent.
            EXPECT_TRUE((proto ? encode(kt) : encode(sx)).empty());
        }
    }
}

// Whatever the terminal's size, the whole first picture lands where fitpixels puts it, on black
// margins, and a sixel image keeps off the last row (the model refuses one that reaches it) but
// on a terminal of one row. A palette change alone redraws.
TEST(termimage, EveryGeometryGetsItsFitOnBlackAndAPaletteChangeRedraws) {
    const termpixels sizes[] = {
        {80, 24, 6, 13},  // short: the fit would take the full height
        {50, 12, 7, 15},  // shrunk below 320 across
        {200, 40, 6, 13}, // wide: scale 2, margins left and right
        {30, 40, 8, 16},  // tall: margins above and below
        {80, 2, 6, 13},   // two rows: one for the picture
        {80, 1, 6, 13},   // a single row: the picture takes it
        {3, 2, 4, 6},     // tiny
    };
    scorcherrun run;
    for (int s = 0; s < 300; ++s)
        run.fx.nextframe();
    for (int proto = 0; proto < 2; ++proto) {
        for (const auto& tp : sizes) {
            SCOPED_TRACE((proto ? "kitty " : "sixel ") + std::to_string(tp.cols) + "x" +
                         std::to_string(tp.rows));
            terminal::sixelencoder sx;
            terminal::kittyencoder kt;
            proto ? kt.resize(tp) : sx.resize(tp);
            const pixelfit fit = proto ? kt.fit() : sx.fit();
            const int userows = tp.rows - (!proto && tp.rows > 1 ? 1 : 0);
            const pixelfit want = terminal::fitpixels(tp.cols, userows, tp.cellw, tp.cellh);
            if (proto && want.scale > 0) {
                // Scaled by the terminal over whole cells: the same size, its far edges on cell
                // boundaries, less than a cell from the centre.
                EXPECT_EQ(fit.w, want.w);
                EXPECT_EQ(fit.h, want.h);
                EXPECT_EQ((fit.x + fit.w) % tp.cellw, 0);
                EXPECT_EQ((fit.y + fit.h) % tp.cellh, 0);
                EXPECT_LT(std::abs(fit.x - want.x), tp.cellw);
                EXPECT_LT(std::abs(fit.y - want.y), tp.cellh);
                EXPECT_GE(fit.x, 0);
                EXPECT_GE(fit.y, 0);
            } else {
                EXPECT_EQ(fit, want);
            }
            ASSERT_GT(fit.w, 0);
            rawpalette pal = run.host.palette();
            auto encode = [&] {
                return text(proto ? kt.encode(run.buf.data(), pal)
                                  : sx.encode(run.buf.data(), pal));
            };
            pixelterm term(tp);
            auto shows = [&](int x, int y) {
                const auto [sxp, syp] = sourceof(x, y, fit, proto && fit.scale > 0);
                const auto& e = pal[run.buf[syp * 320 + sxp]];
                return proto ? rgbof(e) : viapercent(e);
            };
            auto check = [&] {
                ASSERT_EQ(term.error, "");
                for (int y = 0; y < term.h; ++y)
                    for (int x = 0; x < term.w; ++x) {
                        const bool inside =
                            x >= fit.x && x < fit.x + fit.w && y >= fit.y && y < fit.y + fit.h;
                        ASSERT_EQ(term.at(x, y), inside ? shows(x, y) : 0)
                            << "pixel " << x << "," << y;
                    }
            };
            term.feed(encode());
            check();
            // Every entry the fire shows, another colour; the frame the same.
            for (auto& e : pal)
                e = {e[2], e[0], e[1]};
            term.feed(encode());
            check();
        }
    }
}

TEST(termimage, OneChangedPixelSendsOnlyTheCellsAroundIt) {
    scorcherrun run;
    const termpixels tp{80, 30, 6, 13};
    terminal::sixelencoder sx;
    terminal::kittyencoder kt;
    sx.resize(tp);
    kt.resize(tp);
    pixelterm a(tp), b(tp);
    a.feed(text(sx.encode(run.buf.data(), run.host.palette())));
    b.feed(text(kt.encode(run.buf.data(), run.host.palette())));
    a.sixels = b.kittycommands = 0;
    run.buf[100 * 320 + 160] = 63;
    a.feed(text(sx.encode(run.buf.data(), run.host.palette())));
    b.feed(text(kt.encode(run.buf.data(), run.host.palette())));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    // One source pixel is one screen pixel at scale 1: one cell (two when it lies on an edge).
    EXPECT_LE(a.lastimagew, 2 * 6);
    EXPECT_LE(a.lastimageh, 2 * 13);
    EXPECT_EQ(a.sixels, 1);
    EXPECT_EQ(b.kittycommands, 2) << "one edit and the command that shows it";
    EXPECT_EQ(b.lastkittyw, 1) << "the edit is the one source pixel";
    EXPECT_EQ(b.lastkittyh, 1);
    const auto f = sx.fit();
    EXPECT_EQ(a.at(f.x + 160, f.y + 120), viapercent(run.host.palette()[63]));
}

// The sixel background, which the terminal fills the opaque image with and no pass draws: an
// update inside the picture takes its commonest colour (index 0 then trades registers with
// it), even when nothing else is there; a rectangle that takes in the margins takes black, and
// with no black in the palette the image is transparent, the margins clear on the screen's black.
TEST(termimage, TheSixelBackgroundIsTheCommonestColourOrBlackBesideThePicture) {
    struct backgroundcase {
        const char* name;
        bool dots;    // the update: dots of index 0 and 7 into a block of index 5, or out again
        bool noblack; // else every palette entry lifted off black, the whole picture redrawn
    };
    const backgroundcase cases[] = {
        {"dots into a block of one colour", true, false},
        {"the block made whole again", false, false},
        {"no black in the palette", false, true},
    };
    const termpixels tp{80, 30, 6, 13};
    constexpr int ndots = 12;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        scorcherrun run;
        for (int s = 0; s < 300; ++s)
            run.fx.nextframe();
        rawpalette pal = run.host.palette();
        terminal::sixelencoder sx;
        sx.resize(tp);
        pixelterm term(tp);
        auto send = [&] { term.feed(text(sx.encode(run.buf.data(), pal))); };
        auto dots = [&](bool in) {
            for (int d = 0; d < ndots; ++d)
                run.buf[(70 + d) * 320 + 110 + 2 * d] = in ? (d % 2 ? 7 : 0) : 5;
        };
        for (int y = 50; y < 110; ++y)
            for (int x = 90; x < 160; ++x)
                run.buf[y * 320 + x] = 5;
        send();
        if (!k.dots) dots(true), send();
        term.opaques = 0;
        if (k.noblack) {
            for (auto& e : pal)
                for (auto& v : e)
                    v = std::max<uint8_t>(v, 1);
        } else {
            dots(k.dots);
        }
        send();
        ASSERT_EQ(term.error, "");
        EXPECT_EQ(term.opaques, k.noblack ? 0 : 1);
        const pixelfit fit = sx.fit();
        int dotpixels = 0; // the screen pixels that show a dot
        for (int y = 0; y < term.h; ++y)
            for (int x = 0; x < term.w; ++x) {
                const bool inside =
                    x >= fit.x && x < fit.x + fit.w && y >= fit.y && y < fit.y + fit.h;
                const auto [sxp, syp] = sourceof(x, y, fit, false);
                const uint8_t c = inside ? run.buf[syp * 320 + sxp] : 0;
                dotpixels += inside && sxp >= 110 && sxp < 110 + 2 * ndots && syp >= 70 &&
                             syp < 70 + ndots && c != 5;
                ASSERT_EQ(term.at(x, y), inside ? viapercent(pal[c]) : 0)
                    << "pixel " << x << "," << y;
            }
        if (!k.noblack) {
            EXPECT_EQ(term.lastdrawn, k.dots ? dotpixels : 0) << "only what is not the background";
            EXPECT_GE(dotpixels, k.dots ? ndots : 0);
            EXPECT_LE(term.lastimagew, 2 * 6 * ndots / 3) << "the dots' cells only";
        }
    }
}

// Each sixel band takes as many passes as the most colours one of its columns holds besides the
// background, which the opaque image is filled with (one pass a colour would take dozens in the
// fire; the whole picture's background is black, as its margins are), and nothing follows the
// last band that draws; kitty gets the 320x200 frame itself to scale from 320
// screen pixels across, and the screen's pixels below that.
TEST(termimage, ImagesCarryNoMoreThanThePictureNeeds) {
    const termpixels sizes[] = {
        {80, 30, 6, 13}, {160, 50, 6, 13}, {200, 60, 10, 20}, {50, 12, 7, 15}};
    scorcherrun run;
    for (int s = 0; s < 300; ++s)
        run.fx.nextframe();
    const auto& pal = run.host.palette();
    const auto isblack = [&](uint8_t c) { return viapercent(pal[c]) == 0; };
    const int background = static_cast<int>(
        std::find_if(pal.begin(), pal.end(), [&](auto& e) { return viapercent(e) == 0; }) -
        pal.begin());
    ASSERT_LT(background, 256);
    for (const auto& tp : sizes) {
        SCOPED_TRACE(std::to_string(tp.cols) + "x" + std::to_string(tp.rows));
        terminal::sixelencoder sx;
        sx.resize(tp);
        pixelterm a(tp);
        a.feed(text(sx.encode(run.buf.data(), pal)));
        ASSERT_EQ(a.error, "");
        const pixelfit f = sx.fit();
        const int y0 = f.y / tp.cellh * tp.cellh, x0 = f.x / tp.cellw * tp.cellw;
        EXPECT_EQ(a.opaques, 1);
        int most = 0, black = 0;
        for (size_t band = 0; 6 * band < static_cast<size_t>(a.lastimageh); ++band) {
            int need = 0;
            for (int x = std::max(f.x, x0); x < f.x + f.w; ++x) {
                std::vector<uint8_t> seen;
                for (int y = y0 + 6 * static_cast<int>(band);
                     y < y0 + 6 * static_cast<int>(band) + 6; ++y) {
                    if (y < f.y || y >= f.y + f.h) continue;
                    const auto [sxp, syp] = sourceof(x, y, f, false);
                    const uint8_t c = run.buf[syp * 320 + sxp];
                    black += isblack(c);
                    if (c != background && std::find(seen.begin(), seen.end(), c) == seen.end())
                        seen.push_back(c);
                }
                need = std::max(need, static_cast<int>(seen.size()));
            }
            if (band >= a.bandpasses.size()) {
                EXPECT_EQ(need, 0) << "band " << band << " left out";
                continue;
            }
            EXPECT_EQ(a.bandpasses[band], std::max(need, 1)) << "band " << band;
            most = std::max(most, need);
        }
        EXPECT_GE(most, 2) << "the fire has bands of several colours a column";
        EXPECT_GT(black, f.w * f.h / 4) << "the middle band's black, drawn by the fill";

        for (auto fmt :
             {terminal::kittyencoder::format::png, terminal::kittyencoder::format::rgb}) {
            terminal::kittyencoder kt;
            kt.setformat(fmt);
            kt.resize(tp);
            pixelterm b(tp);
            b.feed(text(kt.encode(run.buf.data(), pal)));
            ASSERT_EQ(b.error, "");
            const pixelfit k = kt.fit();
            EXPECT_EQ(b.lastkittyw, k.scale > 0 ? 320 : k.w);
            EXPECT_EQ(b.lastkittyh, k.scale > 0 ? 200 : k.h);
        }
    }
}

// Large sixel images are spaced out to keep within the byte budget, which they then use (the
// waits do not round it away); a small change waits only the least, and a still picture sends
// nothing. Sent as the display sends them: one frame a period, an image when its wait is over.
TEST(termimage, SixelImagesKeepToTheirBytesASecond) {
    using terminal::sixelencoder;
    for (bool stars : {false, true}) {
        SCOPED_TRACE(stars ? "novaflux" : "scorcher");
        scorcherrun run(stars ? novaflux::effect() : scorcher::effect());
        for (int s = 0; s < 300; ++s)
            run.fx.nextframe();
        sixelencoder sx;
        sx.resize({160, 50, 6, 13});
        size_t bytes = 0;
        int pictures = 0, periods = 0;
        for (int wait = 0; periods < 700; ++periods, run.fx.nextframe()) {
            if (--wait > 0) continue;
            const size_t n = sx.encode(run.buf.data(), run.host.palette()).size();
            EXPECT_GT(n, 0u);
            if (pictures++ > 0) bytes += n; // from the first picture's send on
            wait = sx.wait();
            EXPECT_GE(wait, sixelencoder::ticks);
        }
        const double seconds = periods / 70.086, rate = static_cast<double>(bytes) / seconds;
        EXPECT_LE(rate, sixelencoder::bytespersecond * 1.02);
        EXPECT_GE(rate, sixelencoder::bytespersecond * 0.9);
        EXPECT_GT(pictures, 10 * seconds) << "still at least 10 a second";
        // Then one pixel: the least wait; nothing changed: nothing sent.
        sx.encode(run.buf.data(), run.host.palette());
        run.buf[100 * 320 + 160] ^= 1;
        EXPECT_GT(sx.encode(run.buf.data(), run.host.palette()).size(), 0u);
        EXPECT_EQ(sx.wait(), sixelencoder::ticks);
        EXPECT_TRUE(sx.encode(run.buf.data(), run.host.palette()).empty());
        EXPECT_EQ(sx.wait(), sixelencoder::ticks);
    }
}

TEST(termimage, EncodingAllocatesNothingOnceSized) {
    scorcherrun run;
    terminal::sixelencoder sx;
    terminal::kittyencoder kt;
    sx.resize({160, 50, 6, 13});
    kt.resize({160, 50, 6, 13});
    const long before = fxtest::allocations();
    size_t sent = 0;
    for (int f = 0; f < 20; ++f) {
        run.fx.nextframe();
        sent += sx.encode(run.buf.data(), run.host.palette()).size();
        sent += kt.encode(run.buf.data(), run.host.palette()).size();
        if (f == 10) sx.invalidate(), kt.invalidate();
    }
    EXPECT_EQ(fxtest::allocations(), before);
    EXPECT_GT(sent, 100'000u);
}

TEST(termquery, AnswersAreReadWhateverTheSplitAndTypedKeysPassOn) {
    struct answercase {
        const char* name;
        std::string stream;
        bool done, sixel, kitty;
        int registers, pxw, pxh;
        std::string others;
    };
    const answercase cases[] = {
        {"xterm -ti vt340", "\x1b[?1;0;256S\x1b[4;390;480t\x1b[?63;1;2;4;6;9;15;22c", true, true,
         false, 256, 480, 390, ""},
        {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62;c", true, false, true, 0, 0, 0, ""},
        {"kitty refusing", "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?62;c", true, false, false, 0, 0,
         0, ""},
        {"plain vt100", "\x1b[?1;2c", true, false, false, 0, 0, 0, ""},
        {"registers refused", "\x1b[?1;3;0S\x1b[?62;4c", true, true, false, 0, 0, 0, ""},
        // The Esc at the end, alone when the wait ends, is a key too.
        // PageDown ends in '~', the last final byte there is.
        {"keys typed meanwhile", "q\x1b[A\x1b[6~\x1b[?62;4c\x1b", true, true, false, 0, 0, 0,
         "q\x1b[A\x1b[6~\x1b"},
        {"a VT102, one attribute", "\x1b[?6c", true, false, false, 0, 0, 0, ""},
        {"silent", "", false, false, false, 0, 0, 0, ""},
        {"only keys", "ab\x1bOP", false, false, false, 0, 0, 0, "ab\x1bOP"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (size_t bite : {size_t{1}, size_t{3}, k.stream.size() + 1}) {
            terminal::termquery q;
            for (size_t at = 0; at < k.stream.size(); at += bite)
                q.feed(reinterpret_cast<const uint8_t*>(k.stream.data()) + at,
                       std::min(bite, k.stream.size() - at));
            EXPECT_EQ(q.done(), k.done);
            EXPECT_EQ(q.sixel(), k.sixel);
            EXPECT_EQ(q.kitty(), k.kitty);
            EXPECT_EQ(q.registers(), k.registers);
            EXPECT_EQ(q.pixelwidth(), k.pxw);
            EXPECT_EQ(q.pixelheight(), k.pxh);
            q.finish();
            EXPECT_EQ(std::string(q.others()), k.others);
        }
    }
    // The device attributes come last, so their answer ends the wait.
    EXPECT_TRUE(terminal::termquery::queries().ends_with("\x1b[c"));
}

TEST(termquery, ThePictureFollowsTheOverrideTheMultiplexerAndTheAnswers) {
    using terminal::picturekind;
    auto answered = [](const char* s) {
        terminal::termquery q;
        q.feed(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
        return q;
    };
    const terminal::termquery sixel256 = answered("\x1b[?1;0;256S\x1b[?63;4c");
    const terminal::termquery sixel16 = answered("\x1b[?1;0;16S\x1b[?63;4c");
    const terminal::termquery sixeluntold = answered("\x1b[?63;4c");
    const terminal::termquery both = answered("\x1b_Gi=31;OK\x1b\\\x1b[?62;4c");
    const terminal::termquery kittyonly = answered("\x1b_Gi=31;OK\x1b\\\x1b[?62;c");
    const terminal::termquery silent = answered("");
    const std::optional<picturekind> automatic;
    struct choosecase {
        std::optional<picturekind> forced;
        bool intmux;
        const terminal::termquery* q;
        bool pixels, kittyitself;
        picturekind want;
    };
    const choosecase cases[] = {
        {automatic, false, &sixel256, true, false, picturekind::sixel},
        {automatic, false, &sixeluntold, true, false, picturekind::sixel},
        {automatic, false, &sixel16, true, false, picturekind::blocks}, // too few registers
        {automatic, false, &both, true, true, picturekind::kitty},
        // Another terminal with both: sixel goes pixel for pixel, while how it scales a kitty image
        // is not known.
        {automatic, false, &both, true, false, picturekind::sixel},
        {automatic, false, &kittyonly, true, false, picturekind::kitty},
        {automatic, false, &silent, true, false, picturekind::blocks},
        {automatic, true, &both, true, true, picturekind::blocks},        // inside tmux
        {automatic, false, &sixel256, false, false, picturekind::blocks}, // no pixel size
        {picturekind::sixel, true, &silent, false, false, picturekind::sixel},
        {picturekind::kitty, true, &silent, false, false, picturekind::kitty},
        {picturekind::blocks, false, &both, true, true, picturekind::blocks},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&k - cases));
        EXPECT_EQ(terminal::choosepicture(k.forced, k.intmux, *k.q, k.pixels, k.kittyitself),
                  k.want);
    }
}

} // namespace
