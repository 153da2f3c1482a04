#include "capture/writers.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <gif_lib.h>
#include <png.h>

#include "frame/frame.h"

namespace capture {

scaler::scaler(int k) : width(frame::cols * k), height(240 * k), col(width), row(height) {
    for (int c = 0; c < width; ++c)
        col[c] = static_cast<uint16_t>(c / k);
    for (int r = 0; r < height; ++r)
        row[r] = static_cast<uint16_t>(r * frame::rows / height);
}

namespace {

// Fills line with source row y through the column map.
void sampleline(const scaler& s, const uint8_t* frame, int y, uint8_t* line) {
    const uint8_t* src = frame + y * frame::cols;
    for (int c = 0; c < s.width; ++c)
        line[c] = src[s.col[c]];
}

void pngwrite(png_structp p, png_bytep data, size_t n) {
    static_cast<outfile*>(png_get_io_ptr(p))->write(data, n);
}
void pngflush(png_structp) {}
void pngwarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so this frame holds nothing with a destructor.
bool encodepng(png_structp p, png_infop info, const scaler& s, const uint8_t* frame,
               const frame::rawpalette& palette, uint8_t* line) {
    if (setjmp(png_jmpbuf(p))) return false;
    png_color plte[256];
    for (int k = 0; k < 256; ++k) {
        const frame::rgb c = frame::dacrgb(palette[k]);
        plte[k] = {c.r, c.g, c.b};
    }
    png_set_IHDR(p, info, s.width, s.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(p, info, plte, 256);
    png_write_info(p, info);
    for (int r = 0; r < s.height; ++r) {
        if (r == 0 || s.row[r] != s.row[r - 1]) sampleline(s, frame, s.row[r], line);
        png_write_row(p, line);
    }
    png_write_end(p, info);
    return true;
}

bool encodergb(png_structp p, png_infop info, int size, uint8_t* pixels) {
    if (setjmp(png_jmpbuf(p))) return false;
    png_set_IHDR(p, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (int r = 0; r < size; ++r)
        png_write_row(p, pixels + size_t(r) * size * 4);
    png_write_end(p, info);
    return true;
}

// The source cells under each of n equal parts of [first, first + count) cells, with the length
// each part covers of them in units of 1/n cell: part i is [first * n + count * i,
// first * n + count * (i + 1)), cell x is [x * n, (x + 1) * n).
struct cover {
    int cell, weight;
};
std::vector<std::vector<cover>> parts(int n, int first, int count) {
    std::vector<std::vector<cover>> out(n);
    for (int i = 0; i < n; ++i) {
        const long lo = long(first) * n + long(count) * i, hi = lo + count;
        for (long x = lo / n; x * n < hi; ++x) {
            const long w = std::min(hi, (x + 1) * n) - std::max(lo, x * n);
            if (w > 0) out[i].push_back({int(x), int(w)});
        }
    }
    return out;
}

double tolinear(uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
uint8_t toencoded(double l) {
    const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

ColorMapObject* gifmap(const frame::rawpalette& palette) {
    GifColorType c[256];
    for (int k = 0; k < 256; ++k) {
        const frame::rgb v = frame::dacrgb(palette[k]);
        c[k] = {v.r, v.g, v.b};
    }
    return GifMakeMapObject(256, c);
}

int gifwrite(GifFileType* g, const GifByteType* data, int n) {
    auto* out = static_cast<outfile*>(g->UserData);
    out->write(data, static_cast<size_t>(n));
    return out->ok() ? n : 0;
}

} // namespace

bool rawsink::take(const uint8_t* frame, const frame::rawpalette&) {
    out.write(frame, frame::screensize);
    return out.ok();
}

bool pngsink::finish(const uint8_t* last, const frame::rawpalette& palette) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngwarning);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    std::vector<uint8_t> line(size.width);
    bool done = false;
    if (info) {
        png_set_write_fn(p, &out, pngwrite, pngflush);
        done = encodepng(p, info, size, last, palette, line.data());
    }
    png_destroy_write_struct(&p, &info);
    return done && out.ok();
}

iconsink::iconsink(outfile& f, int n) : out(f), size(n), pixels(size_t(n) * n * 4) {}

bool iconsink::finish(const uint8_t* last, const frame::rawpalette& palette) {
    double light[256][3];
    for (int k = 0; k < 256; ++k) {
        const frame::rgb c = frame::dacrgb(palette[k]);
        light[k][0] = tolinear(c.r);
        light[k][1] = tolinear(c.g);
        light[k][2] = tolinear(c.b);
    }
    const int height = (size * 3 + 2) / 4;
    const auto cols = parts(size, 0, frame::cols), rows = parts(height, 0, frame::rows);
    const double area = double(frame::cols) * frame::rows;
    std::fill(pixels.begin(), pixels.end(), 0);
    uint8_t* px = pixels.data() + size_t((size - height) / 2) * size * 4;
    for (const auto& row : rows)
        for (const auto& col : cols) {
            double sum[3] = {0, 0, 0};
            for (const cover& r : row)
                for (const cover& c : col) {
                    const double* l = light[last[r.cell * frame::cols + c.cell]];
                    const double w = double(r.weight) * c.weight;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += w * l[k];
                }
            for (int k = 0; k < 3; ++k)
                *px++ = toencoded(sum[k] / area);
            *px++ = 255;
        }
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngwarning);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    bool done = false;
    if (info) {
        png_set_write_fn(p, &out, pngwrite, pngflush);
        done = encodergb(p, info, size, pixels.data());
    }
    png_destroy_write_struct(&p, &info);
    return done && out.ok();
}

bool gifkeeps(uint64_t j) {
    return j * 5 % 7 < 5;
}

gifsink::gifsink(outfile& f, int scale) : out(f), size(scale), line(size.width) {}

gifsink::~gifsink() {
    if (gif) EGifCloseFile(gif, nullptr);
}

bool gifsink::start(const frame::rawpalette& palette) {
    int err = 0;
    gif = EGifOpen(&out, gifwrite, &err);
    if (!gif) return false;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = gifmap(palette);
    bool ok = map && EGifPutScreenDesc(gif, size.width, size.height, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // The NETSCAPE2.0 block: loop count 0 loops forever.
    static const GifByteType loop[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    return ok && out.ok();
}

bool gifsink::put(const uint8_t* frame) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = gifdelay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) != GIF_OK)
        return false;
    if (EGifPutImageDesc(gif, 0, 0, size.width, size.height, false, nullptr) != GIF_OK)
        return false;
    for (int r = 0; r < size.height; ++r) {
        if (r == 0 || size.row[r] != size.row[r - 1])
            sampleline(size, frame, size.row[r], line.data());
        if (EGifPutLine(gif, line.data(), size.width) != GIF_OK) return false;
    }
    return out.ok();
}

bool gifsink::take(const uint8_t* frame, const frame::rawpalette& palette) {
    if (seen == 0 && !start(palette)) return false;
    return !gifkeeps(seen++) || put(frame);
}

bool gifsink::finish(const uint8_t*, const frame::rawpalette&) {
    if (!gif) return false;
    const int closed = EGifCloseFile(gif, nullptr);
    gif = nullptr;
    return closed == GIF_OK && out.ok();
}

} // namespace capture
