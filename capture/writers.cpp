#include "capture/writers.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/encoders.h"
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

// The encoders of this build: libpng and giflib where there are, on Windows our own.
std::unique_ptr<pngencoder> newpng(outfile& out) {
#ifdef _WIN32
    return zlibpng(out);
#else
    return libpng(out);
#endif
}

std::unique_ptr<gifencoder> newgif(const scaler& s) {
#ifdef _WIN32
    return lzwgif(s.width, s.height);
#else
    return giflib(s.width, s.height);
#endif
}

uint8_t toencoded(double l) {
    return static_cast<uint8_t>(std::lround(std::clamp(frame::srgbencoded(l), 0.0, 1.0) * 255));
}

} // namespace

bool rawsink::take(const uint8_t* frame, const frame::rawpalette&) {
    out.write(frame, frame::screensize);
    return out.ok();
}

bool pngsink::finish(const uint8_t* last, const frame::rawpalette& palette) {
    frame::rgb plte[256];
    for (int k = 0; k < 256; ++k)
        plte[k] = frame::dacrgb(palette[k]);
    const auto png = newpng(out);
    std::vector<uint8_t> line(size.width);
    bool ok = png->begin(size.width, size.height, plte);
    for (int r = 0; r < size.height && ok; ++r) {
        if (r == 0 || size.row[r] != size.row[r - 1])
            sampleline(size, last, size.row[r], line.data());
        ok = png->row(line.data());
    }
    return ok && png->end() && out.ok();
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
    const auto png = newpng(out);
    bool ok = png->begin(size, size, nullptr);
    for (int r = 0; r < size && ok; ++r)
        ok = png->row(pixels.data() + size_t(r) * size * 4);
    return ok && png->end() && out.ok();
}

bool gifkeeps(uint64_t j) {
    return j * 5 % 7 < 5;
}

namespace {

// The most one image can take: a 12-bit code for every pixel and for every clear code, in
// sub-blocks of 255 bytes, with its control extension and descriptor.
size_t imagebound(const scaler& s) {
    const size_t pixels = size_t(s.width) * size_t(s.height);
    return pixels * 3 / 2 + pixels / 100 + 64;
}

} // namespace

// Compresses frames, sampled to the picture's size, into images of the stream.
struct gifsink::encoder {
    explicit encoder(const scaler& s) : size(s), coder(newgif(s)), line(s.width) {}

    // Replaces into with frame's control extension, descriptor and compressed pixels.
    bool encode(const uint8_t* frame, std::vector<uint8_t>& into) {
        if (!coder->begin(gifdelay, into)) return false;
        for (int r = 0; r < size.height; ++r) {
            if (r == 0 || size.row[r] != size.row[r - 1])
                sampleline(size, frame, size.row[r], line.data());
            if (!coder->line(line.data())) return false;
        }
        return true;
    }

    const scaler& size;
    std::unique_ptr<gifencoder> coder;
    std::vector<uint8_t> line;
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
    workers.reset(); // the threads stop before the stream they write to goes
}

bool gifsink::start(const frame::rawpalette& palette) {
    frame::rgb table[256];
    for (int k = 0; k < 256; ++k)
        table[k] = frame::dacrgb(palette[k]);
    stream = newgif(size);
    std::vector<uint8_t> bytes;
    return stream->opening(table, bytes) && writeout(bytes);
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
    if (!stream) return false;
    const bool drained =
        !workers || workers->drain([this](const std::vector<uint8_t>& b) { return writeout(b); });
    std::vector<uint8_t> bytes;
    const bool closed = stream->trailer(bytes) && writeout(bytes);
    stream.reset();
    return drained && closed && out.ok();
}

} // namespace capture
