// The PNG and GIF encoders on libpng and giflib.
#include <csetjmp>
#include <gif_lib.h>
#include <png.h>

#include "capture/encoders.h"

namespace capture {

namespace {

// libpng passes back the outfile given to png_set_write_fn. write() returns nothing, so a failed
// write raises no libpng error: it stays recorded in the outfile, where begin() and end() look for
// it.
void pngwrite(png_structp p, png_bytep data, size_t n) {
    static_cast<outfile*>(png_get_io_ptr(p))->write(data, n);
}
void pngflush(png_structp) {}
void pngwarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so the frames that call it hold nothing with a destructor.
class libpngencoder : public pngencoder {
  public:
    explicit libpngencoder(outfile& f) : out(f) {
        // The null error handler leaves libpng's own in place, which prints its message and jumps
        // to the setjmp point. A failed allocation here leaves info null, which begin() turns into
        // false.
        p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngwarning);
        info = p ? png_create_info_struct(p) : nullptr;
        if (info) png_set_write_fn(p, &out, pngwrite, pngflush);
    }
    ~libpngencoder() override { png_destroy_write_struct(&p, &info); }

    bool begin(int width, int height, const frame::rgb* palette) override {
        // The test of info comes first, as png_jmpbuf needs a valid p. Each method that calls
        // libpng sets its own jump point, because one is dead once the function that set it has
        // returned.
        if (!info || setjmp(png_jmpbuf(p))) return false;
        png_set_IHDR(p, info, width, height, 8,
                     palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (palette) {
            png_color plte[256];
            for (int k = 0; k < 256; ++k)
                plte[k] = {palette[k].r, palette[k].g, palette[k].b};
            png_set_PLTE(p, info, plte, 256);
        }
        png_write_info(p, info);
        return out.ok();
    }
    bool row(const uint8_t* pixels) override {
        if (setjmp(png_jmpbuf(p))) return false;
        png_write_row(p, pixels);
        return true;
    }
    bool end() override {
        if (setjmp(png_jmpbuf(p))) return false;
        png_write_end(p, info);
        return out.ok();
    }

  private:
    outfile& out;
    png_structp p = nullptr;
    png_infop info = nullptr;
};

// giflib takes any count but n as a failed write. UserData is read anew at each call, so changing
// that pointer redirects a stream that is already open.
int memwrite(GifFileType* g, const GifByteType* data, int n) {
    auto* into = static_cast<std::vector<uint8_t>*>(g->UserData);
    into->insert(into->end(), data, data + n);
    return n;
}

// Each image goes through a stream of its own that only ever receives images, so its
// compression starts afresh; the opening and trailer through another.
class giflibencoder : public gifencoder {
  public:
    giflibencoder(int w, int h) : width(w), height(h) {
        // giflib needs a screen descriptor before it accepts an image, so this stream writes one
        // too; those bytes land in scratch and are never used.
        images = openstream(nullptr, &scratch);
        ready = images != nullptr;
    }
    ~giflibencoder() override {
        // Closing writes a trailer, and the vector last written to may be gone by now, so
        // closestream() points the stream at scratch first.
        closestream(images, scratch);
        closestream(stream, scratch);
    }

    bool opening(const frame::rgb* table, std::vector<uint8_t>& into) override {
        stream = openstream(table, &into);
        // The NETSCAPE2.0 block: loop count 0 loops forever.
        static const GifByteType loop[3] = {1, 0, 0};
        // The order is fixed: leader, the 11-byte name, 3 data bytes, then the terminator. The
        // data are the sub-block id 1 and the loop count, low byte first.
        return stream && EGifPutExtensionLeader(stream, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
               EGifPutExtensionBlock(stream, 11, "NETSCAPE2.0") == GIF_OK &&
               EGifPutExtensionBlock(stream, 3, loop) == GIF_OK &&
               EGifPutExtensionTrailer(stream) == GIF_OK;
    }

    bool begin(int delay, std::vector<uint8_t>& into) override {
        into.clear();
        if (!ready) return false;
        images->UserData = &into;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = delay;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        // The control extension applies to the image after it, so it goes before the descriptor.
        // The null colour map makes the image use the global table that opening() wrote.
        return EGifPutExtension(images, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) ==
                   GIF_OK &&
               EGifPutImageDesc(images, 0, 0, width, height, false, nullptr) == GIF_OK;
    }
    // giflib counts down the pixels of the image that begin() started; after height lines it ends
    // the compressed data itself, so no closing call follows.
    bool line(const uint8_t* pixels) override {
        return EGifPutLine(images, const_cast<GifPixelType*>(pixels), width) == GIF_OK;
    }

    bool trailer(std::vector<uint8_t>& into) override {
        if (!stream) return false;
        stream->UserData = &into;
        // The stream saw no image: closing it writes the trailer alone.
        const int closed = EGifCloseFile(stream, nullptr);
        // Keeps the destructor from closing the stream a second time.
        stream = nullptr;
        return closed == GIF_OK;
    }

  private:
    // A stream writing to into whose screen has table's colours (all black without one: then
    // only the depth counts, which sets the images' code size).
    GifFileType* openstream(const frame::rgb* table, std::vector<uint8_t>* into) {
        int err = 0;
        GifFileType* g = EGifOpen(into, memwrite, &err);
        if (!g) return nullptr;
        EGifSetGifVersion(g, true);
        GifColorType c[256] = {};
        for (int k = 0; table && k < 256; ++k)
            c[k] = {table[k].r, table[k].g, table[k].b};
        ColorMapObject* map = GifMakeMapObject(256, c);
        const bool ok = map && EGifPutScreenDesc(g, width, height, 8, 0, map) == GIF_OK;
        // EGifPutScreenDesc keeps a copy of the map, so this one is freed whether or not the call
        // succeeded.
        GifFreeMapObject(map);
        if (!ok) closestream(g, *into);
        return ok ? g : nullptr;
    }
    static void closestream(GifFileType* g, std::vector<uint8_t>& into) {
        if (!g) return;
        g->UserData = &into;
        EGifCloseFile(g, nullptr);
    }

    int width, height;
    GifFileType* images = nullptr;
    GifFileType* stream = nullptr;
    bool ready = false;
    std::vector<uint8_t> scratch;
};

} // namespace

// The encoder keeps a reference to out, which must therefore outlive it.
std::unique_ptr<pngencoder> libpng(outfile& out) {
    return std::make_unique<libpngencoder>(out);
}

std::unique_ptr<gifencoder> giflib(int width, int height) {
    return std::make_unique<giflibencoder>(width, height);
}

} // namespace capture
