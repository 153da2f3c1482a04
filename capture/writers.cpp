#include "capture/writers.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <gif_lib.h>
#include <mutex>
#include <png.h>
#include <thread>

#include "frame/frame.h"
#include "frame/picture.h"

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

uint8_t toencoded(double l) {
    return static_cast<uint8_t>(std::lround(std::clamp(frame::srgbencoded(l), 0.0, 1.0) * 255));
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
        light[k][0] = frame::srgblight(c.r / 255.0);
        light[k][1] = frame::srgblight(c.g / 255.0);
        light[k][2] = frame::srgblight(c.b / 255.0);
    }
    const frame::rect pic = frame::fit43(size, size);
    frame::areaweights cols, rows;
    cols.build(frame::cols, pic.w);
    rows.build(frame::rows, pic.h);
    const double area = double(frame::cols) * frame::rows;
    std::fill(pixels.begin(), pixels.end(), 0);
    uint8_t* px = pixels.data() + (size_t(pic.y) * size + pic.x) * 4;
    for (size_t j = 0; j < rows.size(); ++j)
        for (size_t i = 0; i < cols.size(); ++i) {
            double sum[3] = {0, 0, 0};
            for (const auto& r : rows.of(j))
                for (const auto& c : cols.of(i)) {
                    const double* l = light[last[r.from * frame::cols + c.from]];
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

namespace {

int memwrite(GifFileType* g, const GifByteType* data, int n) {
    auto* into = static_cast<std::vector<uint8_t>*>(g->UserData);
    into->insert(into->end(), data, data + n);
    return n;
}

// The most one image can take: a 12-bit code for every pixel and for every clear code, in
// sub-blocks of 255 bytes, with its control extension and descriptor.
size_t imagebound(const scaler& s) {
    const size_t pixels = size_t(s.width) * size_t(s.height);
    return pixels * 3 / 2 + pixels / 100 + 64;
}

} // namespace

// A GIF stream in memory that only ever receives images: each image's compression starts afresh,
// so its bytes depend only on its pixels and are the same whichever encoder makes them.
struct gifsink::encoder {
    explicit encoder(const scaler& s) : size(s), line(s.width) {
        int err = 0;
        gif = EGifOpen(&scratch, memwrite, &err);
        if (!gif) return;
        EGifSetGifVersion(gif, true);
        // Only the depth matters here: it sets the images' code size.
        GifColorType none[256] = {};
        ColorMapObject* map = GifMakeMapObject(256, none);
        ready = map && EGifPutScreenDesc(gif, s.width, s.height, 8, 0, map) == GIF_OK;
        GifFreeMapObject(map);
    }
    ~encoder() {
        if (!gif) return;
        gif->UserData = &scratch;
        EGifCloseFile(gif, nullptr);
    }
    encoder(const encoder&) = delete;
    encoder& operator=(const encoder&) = delete;

    // Replaces into with frame's control extension, descriptor and compressed pixels.
    bool encode(const uint8_t* frame, std::vector<uint8_t>& into) {
        into.clear();
        if (!ready) return false;
        gif->UserData = &into;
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
        return true;
    }

    const scaler& size;
    GifFileType* gif = nullptr;
    bool ready = false;
    std::vector<uint8_t> line, scratch;
};

// Worker threads and a ring of 2 x jobs slots. The capturing thread copies each kept frame into
// the next slot (waiting for it to be written out when the ring is full); a worker compresses it;
// the capturing thread writes finished slots in the order they were filled.
struct gifsink::pool {
    struct slot {
        std::vector<uint8_t> pixels, bytes;
        bool done = false, ok = false;
    };

    pool(const scaler& s, int jobs) : ring(size_t(jobs) * 2) {
        for (slot& k : ring) {
            k.pixels.resize(frame::screensize);
            k.bytes.reserve(imagebound(s));
        }
        // Everything is allocated here, on the calling thread, before any frame.
        for (int j = 0; j < jobs; ++j)
            encoders.push_back(std::make_unique<encoder>(s));
        for (auto& e : encoders)
            threads.emplace_back([this, &e] { work(*e); });
    }
    ~pool() {
        {
            std::lock_guard lock(m);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

    void work(encoder& e) {
        std::unique_lock lock(m);
        for (;;) {
            queued.wait(lock, [this] { return stopping || taken < filled; });
            if (stopping) return;
            slot& k = ring[taken++ % ring.size()];
            lock.unlock();
            const bool ok = e.encode(k.pixels.data(), k.bytes);
            lock.lock();
            k.ok = ok;
            k.done = true;
            finished.notify_all();
        }
    }

    // Hands frame to a worker; before that, when the ring is full, the oldest slot goes to out.
    template <typename Out> bool submit(const uint8_t* frame, Out&& out) {
        if (filled - written == ring.size() && !writeone(out)) return false;
        slot& k = ring[filled % ring.size()];
        std::copy(frame, frame + frame::screensize, k.pixels.begin());
        {
            std::lock_guard lock(m);
            k.done = false;
            ++filled;
        }
        queued.notify_one();
        return true;
    }

    // Waits for the oldest slot not yet written and gives its bytes to out.
    template <typename Out> bool writeone(Out&& out) {
        slot& k = ring[written % ring.size()];
        {
            std::unique_lock lock(m);
            finished.wait(lock, [&k] { return k.done; });
        }
        ++written;
        return k.ok && out(k.bytes);
    }

    template <typename Out> bool drain(Out&& out) {
        while (written < filled)
            if (!writeone(out)) return false;
        return true;
    }

    std::vector<slot> ring;
    std::vector<std::unique_ptr<encoder>> encoders;
    std::vector<std::thread> threads;
    std::mutex m;
    std::condition_variable queued, finished;
    bool stopping = false;
    uint64_t filled = 0, taken = 0, written = 0; // slots filled, taken by a worker, written out
};

gifsink::gifsink(outfile& f, int scale, int jobs) : out(f), size(scale) {
    if (jobs > 1) {
        workers = std::make_unique<pool>(size, jobs);
    } else {
        inline_ = std::make_unique<encoder>(size);
        image.reserve(imagebound(size));
    }
}

gifsink::~gifsink() {
    workers.reset(); // the threads stop before the stream they write to is closed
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

bool gifsink::writeout(const std::vector<uint8_t>& bytes) {
    out.write(bytes.data(), bytes.size());
    return out.ok();
}

bool gifsink::take(const uint8_t* frame, const frame::rawpalette& palette) {
    if (seen == 0 && !start(palette)) return false;
    if (!gifkeeps(seen++)) return true;
    if (workers)
        return workers->submit(frame,
                               [this](const std::vector<uint8_t>& b) { return writeout(b); });
    return inline_->encode(frame, image) && writeout(image);
}

bool gifsink::finish(const uint8_t*, const frame::rawpalette&) {
    if (!gif) return false;
    const bool drained =
        !workers || workers->drain([this](const std::vector<uint8_t>& b) { return writeout(b); });
    // The stream's own state saw no image: closing it writes the trailer alone.
    const int closed = EGifCloseFile(gif, nullptr);
    gif = nullptr;
    return drained && closed == GIF_OK && out.ok();
}

} // namespace capture
