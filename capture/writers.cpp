#include "capture/writers.h"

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
