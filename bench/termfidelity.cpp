// How close what a terminal shows comes to the picture: run inside a tmux pane, it sends an
// effect's frames as the terminal display does (truecolor, every truecolorticks-th frame, colour
// tolerance), stops now and then, reads the pane back (capture-pane -e) and compares each dot
// with the exact area average of the last frame sent, per channel in 0..255. At the end the
// picture stands still for two frames and is compared again. Writes one line of figures to OUT.
//
//   termfidelity scorcher|novaflux OUT
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clip.h"
#include "frame/frame.h"
#include "frame/picture.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "terminal/termencode.h"
#include "terminal/terminal.h"

namespace {

double tolinear(int code) {
    return frame::srgblight(code / 255.0);
}

int tocode(double l) {
    return static_cast<int>(std::lround(std::clamp(frame::srgbencoded(l), 0.0, 1.0) * 255));
}

// The exact area average of pic at w x h dots, as 0xRRGGBB per dot.
std::vector<int> average(const std::vector<uint8_t>& pic, const frame::rawpalette& pal, int w,
                         int h) {
    std::vector<int> out(static_cast<size_t>(w) * h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const double x0 = i * 320.0 / w, x1 = (i + 1) * 320.0 / w;
            const double y0 = j * 200.0 / h, y1 = (j + 1) * 200.0 / h;
            double sum[3] = {}, area = 0;
            for (int y = static_cast<int>(y0); y < y1 && y < 200; ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(x0); x < x1 && x < 320; ++x) {
                    const double wt = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
                    const auto c = frame::dacrgb(pal[pic[y * 320 + x]]);
                    sum[0] += wt * tolinear(c.r);
                    sum[1] += wt * tolinear(c.g);
                    sum[2] += wt * tolinear(c.b);
                    area += wt;
                }
            }
            out[static_cast<size_t>(j) * w + i] =
                tocode(sum[0] / area) << 16 | tocode(sum[1] / area) << 8 | tocode(sum[2] / area);
        }
    }
    return out;
}

// The pane's dots (two per cell row) as 0xRRGGBB, -1 where unset; from capture-pane -e -p -N.
std::vector<int> readpane(int cols, int rows) {
    std::vector<int> dots(static_cast<size_t>(cols) * rows * 2, -1);
    FILE* p = popen("tmux capture-pane -e -p -N -t \"$TMUX_PANE\"", "r");
    if (!p) return dots;
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        s.append(buf, n);
    pclose(p);
    int fg = -1, bg = -1, row = 0, col = 0;
    auto put = [&](int top, int bottom) {
        if (row < rows && col < cols) {
            dots[(2 * row) * cols + col] = top;
            dots[(2 * row + 1) * cols + col] = bottom;
        }
        ++col;
    };
    for (size_t k = 0; k < s.size();) {
        const auto b = static_cast<unsigned char>(s[k]);
        if (b == '\n') {
            ++row, col = 0, ++k;
        } else if (b == 0x1b && k + 1 < s.size() && s[k + 1] == '[') {
            size_t e = k + 2;
            std::vector<int> v{0};
            while (e < s.size() && (isdigit(static_cast<unsigned char>(s[e])) || s[e] == ';')) {
                if (s[e] == ';')
                    v.push_back(0);
                else
                    v.back() = v.back() * 10 + (s[e] - '0');
                ++e;
            }
            for (size_t q = 0; e < s.size() && s[e] == 'm' && q < v.size(); ++q) {
                if (v[q] == 0) {
                    fg = bg = -1;
                } else if ((v[q] == 38 || v[q] == 48) && q + 4 < v.size() && v[q + 1] == 2) {
                    (v[q] == 38 ? fg : bg) = v[q + 2] << 16 | v[q + 3] << 8 | v[q + 4];
                    q += 4;
                } else if (v[q] == 39) {
                    fg = -1;
                } else if (v[q] == 49) {
                    bg = -1;
                }
            }
            k = e + 1;
        } else if (s.compare(k, 3, "\xe2\x96\x80") == 0) {
            put(fg, bg), k += 3;
        } else if (s.compare(k, 3, "\xe2\x96\x84") == 0) {
            put(bg, fg), k += 3;
        } else if (s.compare(k, 3, "\xe2\x96\x88") == 0) {
            put(fg, fg), k += 3;
        } else {
            put(bg, bg), ++k;
        }
    }
    return dots;
}

struct tally {
    double sum = 0;
    long count = 0;
    int worst = 0;
};

// Adds the pane's error against the exact picture of frame pic to t.
void compare(const std::vector<int>& pane, const std::vector<int>& exact, frame::rect f, int cols,
             tally& t) {
    for (int y = 0; y < f.h; ++y) {
        for (int x = 0; x < f.w; ++x) {
            const int got = pane[static_cast<size_t>(f.y + y) * cols + f.x + x];
            const int want = exact[static_cast<size_t>(y) * f.w + x];
            for (int sh : {16, 8, 0}) {
                const int d = got < 0 ? 255 : std::abs((got >> sh & 0xff) - (want >> sh & 0xff));
                t.sum += d;
                t.worst = std::max(t.worst, d);
                ++t.count;
            }
        }
    }
}

void send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(1, bytes.data() + done, bytes.size() - done);
        if (w <= 0) std::exit(1);
        done += static_cast<size_t>(w);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: termfidelity scorcher|novaflux OUT\n");
        return 2;
    }
    const std::string fx = argv[1];
    const bench::clip c =
        bench::record(fx == "novaflux" ? novaflux::effect() : scorcher::effect(), 500, 400);
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 1;
    const int cols = ws.ws_col, rows = ws.ws_row;
    // As the display has it: line feeds are moves, with no carriage return added.
    termios t{};
    if (tcgetattr(1, &t) != 0) return 1;
    t.c_oflag &= ~tcflag_t(OPOST);
    tcsetattr(1, TCSANOW, &t);
    terminal::termencoder e;
    e.resize(cols, rows, terminal::colourdepth::truecolor);
    e.settolerance(terminal::truecolortolerance);
    const frame::rect f = e.fit();
    send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\x1b[?25l"), 6));

    tally moving, still;
    size_t k = c.frames.size() - terminal::truecolorticks;
    for (int stop = 0; stop < 8; ++stop) {
        // Stops at odd places, so the captures fall at different phases of the tolerance.
        for (int n = 0; n < 20 + 7 * stop; ++n) {
            k = (k + terminal::truecolorticks) % c.frames.size();
            send(e.encode(c.frames[k].data(), c.palette));
            std::this_thread::sleep_for(std::chrono::milliseconds(28));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        compare(readpane(cols, rows), average(c.frames[k], c.palette, f.w, f.h), f, cols, moving);
    }
    // The same frame twice: the picture stands still.
    send(e.encode(c.frames[k].data(), c.palette));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    compare(readpane(cols, rows), average(c.frames[k], c.palette, f.w, f.h), f, cols, still);

    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "%.2f %d %.2f %d\n", moving.sum / moving.count, moving.worst,
                 still.sum / still.count, still.worst);
    std::fclose(out);
    return 0;
}
