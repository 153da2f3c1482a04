// The PNG and GIF encoders on zlib alone, for the Windows build, which has no libpng or giflib.
// They write what libpng 1.6 and giflib 5 write for the same calls, byte for byte (the capture
// test compares them): libpng's chunks, its choice of filter per row and its zlib settings;
// giflib's LZW coder, whose codes follow from the pixels alone.
#include <algorithm>
#include <array>
#include <cstring>
#include <zlib.h>

#include "capture/encoders.h"

namespace capture {

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// libpng's IDAT chunks: each as long as its zlib output buffer.
constexpr size_t idatsize = 8192;

class zlibpngencoder : public pngencoder {
  public:
    explicit zlibpngencoder(outfile& f) : out(f) {}
    ~zlibpngencoder() override {
        if (deflating) deflateEnd(&z);
    }

    bool begin(int w, int h, const frame::rgb* palette) override {
        static const uint8_t signature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
        out.write(signature, sizeof signature);
        channels = palette ? 1 : 4;
        rowbytes = size_t(w) * channels;
        uint8_t ihdr[13] = {};
        put32(ihdr, static_cast<uint32_t>(w));
        put32(ihdr + 4, static_cast<uint32_t>(h));
        ihdr[8] = 8;
        ihdr[9] = palette ? 3 : 6;
        chunk("IHDR", ihdr, sizeof ihdr);
        if (palette) {
            uint8_t plte[256 * 3];
            for (int k = 0; k < 256; ++k) {
                plte[3 * k] = palette[k].r;
                plte[3 * k + 1] = palette[k].g;
                plte[3 * k + 2] = palette[k].b;
            }
            chunk("PLTE", plte, sizeof plte);
        }
        // libpng filters no indexed image, and picks a filter for each row of any other (then
        // with zlib's filtered strategy); for a small image it shrinks the window to fit it.
        filtered = !palette;
        datasize = rowbytes < 32768 && h < 32768 ? size_t(h) * (rowbytes + 1) : 0xffffffffu;
        int bits = 15;
        if (datasize <= 16384) {
            unsigned half = 1u << (bits - 1);
            while (datasize + 262 <= half) {
                half >>= 1;
                --bits;
            }
        }
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8,
                         filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        deflating = true;
        rows = h;
        prev.assign(rowbytes + 1, 0);
        cur.assign(rowbytes + 1, 0);
        for (auto& t : trial)
            t.assign(rowbytes + 1, 0);
        zbuf.resize(idatsize);
        z.next_out = zbuf.data();
        z.avail_out = idatsize;
        return out.ok();
    }

    bool row(const uint8_t* pixels) override {
        cur[0] = 0;
        std::memcpy(cur.data() + 1, pixels, rowbytes);
        const std::vector<uint8_t>& best = filtered ? choosefilter() : cur;
        bool ok = compress(best.data(), best.size(), Z_NO_FLUSH);
        if (--rows == 0) ok = ok && compress(nullptr, 0, Z_FINISH);
        std::swap(prev, cur);
        return ok && out.ok();
    }

    bool end() override {
        chunk("IEND", nullptr, 0);
        return rows == 0 && out.ok();
    }

  private:
    void chunk(const char* type, const uint8_t* data, size_t n) {
        uint8_t head[8];
        put32(head, static_cast<uint32_t>(n));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
        uint8_t tail[4];
        put32(tail, static_cast<uint32_t>(crc));
        out.write(head, sizeof head);
        if (n > 0) out.write(data, n);
        out.write(tail, sizeof tail);
    }

    // As libpng feeds zlib: each row without a flush, then a finish with nothing more.
    bool compress(const uint8_t* data, size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(n);
        for (;;) {
            const int r = deflate(&z, flush);
            if (r != Z_OK && r != Z_STREAM_END) return false;
            if (z.avail_out == 0) {
                idat(idatsize);
                if (r == Z_OK && flush != Z_NO_FLUSH) continue;
            }
            if (r == Z_STREAM_END) {
                if (z.avail_out < idatsize) idat(idatsize - z.avail_out);
                return true;
            }
            if (z.avail_in == 0) return flush == Z_NO_FLUSH;
        }
    }

    // An IDAT chunk of the first n bytes of the zlib buffer. The first one's stream header
    // names the smallest window that holds the whole image, as libpng rewrites it.
    void idat(size_t n) {
        if (first && datasize <= 16384 && (zbuf[0] & 0x0f) == 8 && (zbuf[0] & 0xf0) <= 0x70) {
            unsigned cinfo = zbuf[0] >> 4, half = 1u << (cinfo + 7);
            if (datasize <= half) {
                do {
                    half >>= 1;
                    --cinfo;
                } while (cinfo > 0 && datasize <= half);
                zbuf[0] = static_cast<uint8_t>(8 | cinfo << 4);
                const unsigned flg = zbuf[1] & 0xe0u;
                zbuf[1] =
                    static_cast<uint8_t>(flg + 0x1f - ((unsigned(zbuf[0]) << 8) + flg) % 0x1f);
            }
        }
        first = false;
        chunk("IDAT", zbuf.data(), n);
        z.next_out = zbuf.data();
        z.avail_out = idatsize;
    }

    // libpng's heuristic: the filter whose bytes, taken as signed, sum to the least in
    // magnitude; None, Sub, Up, Average, Paeth in that order, a later one only when strictly
    // less.
    const std::vector<uint8_t>& choosefilter() {
        const size_t bpp = channels;
        const uint8_t* x = cur.data() + 1;
        const uint8_t* b = prev.data() + 1;
        auto cost = [](uint8_t v) { return size_t(v < 128 ? v : 256 - v); };
        size_t best = 0;
        for (size_t i = 0; i < rowbytes; ++i)
            best += cost(x[i]);
        const std::vector<uint8_t>* chosen = &cur;
        for (int f = 1; f <= 4; ++f) {
            std::vector<uint8_t>& t = trial[f - 1];
            t[0] = static_cast<uint8_t>(f);
            size_t sum = 0;
            for (size_t i = 0; i < rowbytes; ++i) {
                const int a = i >= bpp ? x[i - bpp] : 0, up = b[i], c = i >= bpp ? b[i - bpp] : 0;
                int pred = 0;
                if (f == 1) pred = a;
                if (f == 2) pred = up;
                if (f == 3) pred = (a + up) / 2;
                if (f == 4) {
                    const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up),
                              pc = std::abs(p - c);
                    pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
                }
                t[i + 1] = static_cast<uint8_t>(x[i] - pred);
                sum += cost(t[i + 1]);
            }
            if (sum < best) {
                best = sum;
                chosen = &t;
            }
        }
        return *chosen;
    }

    outfile& out;
    z_stream z{};
    bool deflating = false, filtered = false;
    bool first = true;
    size_t channels = 1, rowbytes = 0, datasize = 0;
    int rows = 0;
    std::vector<uint8_t> prev, cur, zbuf;
    std::array<std::vector<uint8_t>, 4> trial;
};

// giflib's coder: codes of 9 to 12 bits, least significant first, in sub-blocks of up to 255
// bytes; a clear code first and whenever the table reaches 4095 codes.
class lzwgifencoder : public gifencoder {
  public:
    lzwgifencoder(int w, int h) : width(w), height(h) {}

    bool opening(const frame::rgb* colours, std::vector<uint8_t>& into) override {
        static const uint8_t head[6] = {'G', 'I', 'F', '8', '9', 'a'};
        into.insert(into.end(), head, head + 6);
        put16(into, width);
        put16(into, height);
        // A global table of 2^8 colours, 8 bits of colour resolution, background 0.
        const uint8_t screen[3] = {0xf7, 0, 0};
        into.insert(into.end(), screen, screen + 3);
        for (int k = 0; k < 256; ++k) {
            const uint8_t c[3] = {colours[k].r, colours[k].g, colours[k].b};
            into.insert(into.end(), c, c + 3);
        }
        static const uint8_t loop[] = {'!', 0xff, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                       'E', '2',  '.', '0', 3,   1,   0,   0,   0};
        into.insert(into.end(), loop, loop + sizeof loop);
        return true;
    }

    bool begin(int delay, std::vector<uint8_t>& into) override {
        into.clear();
        out = &into;
        // The control extension: no disposal of the image ("do not dispose"), no transparency.
        const uint8_t gce[8] = {
            '!',  0xf9, 4, 0x04, static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
            0xff, 0};
        into.insert(into.end(), gce, gce + 8);
        into.push_back(',');
        put16(into, 0);
        put16(into, 0);
        put16(into, width);
        put16(into, height);
        into.push_back(0);
        into.push_back(8); // the code size
        left = size_t(width) * height;
        block = into.size();
        into.push_back(0);
        bits = 9;
        next = eofcode + 1;
        limit = 1 << bits;
        acc = 0;
        accbits = 0;
        started = false;
        clear();
        emit(clearcode);
        return true;
    }

    bool line(const uint8_t* pixels) override {
        int i = 0;
        if (!started) {
            code = pixels[i++];
            started = true;
        }
        for (; i < width; ++i) {
            const uint32_t key = uint32_t(code) << 8 | pixels[i];
            size_t at = slot(key);
            if (keys[at] == key) {
                code = codes[at];
                continue;
            }
            emit(code);
            code = pixels[i];
            if (next >= maxcode) {
                emit(clearcode);
                next = eofcode + 1;
                bits = 9;
                limit = 1 << bits;
                clear();
            } else {
                keys[at] = key;
                codes[at] = static_cast<uint16_t>(next++);
            }
        }
        left -= size_t(width);
        if (left == 0) {
            emit(code);
            emit(eofcode);
            while (accbits > 0) {
                byte(static_cast<uint8_t>(acc));
                acc >>= 8;
                accbits = accbits > 8 ? accbits - 8 : 0;
            }
            if ((*out)[block] == 0) out->pop_back();
            out->push_back(0);
        }
        return true;
    }

    bool trailer(std::vector<uint8_t>& into) override {
        into.push_back(';');
        return true;
    }

  private:
    static constexpr int clearcode = 256, eofcode = 257, maxcode = 4095;
    // Open addressing over 8192 slots, for at most 4096 codes; a key is prefix code and pixel.
    static constexpr size_t slots = 8192;
    static constexpr uint32_t none = 0xffffffffu;

    static void put16(std::vector<uint8_t>& into, int v) {
        into.push_back(static_cast<uint8_t>(v));
        into.push_back(static_cast<uint8_t>(v >> 8));
    }

    void clear() { keys.fill(none); }
    // The slot that holds key, or the empty one where it would go.
    size_t slot(uint32_t key) const {
        size_t at = (key >> 12 ^ key) & (slots - 1);
        while (keys[at] != none && keys[at] != key)
            at = (at + 1) & (slots - 1);
        return at;
    }

    void emit(int c) {
        acc |= uint32_t(c) << accbits;
        accbits += bits;
        while (accbits >= 8) {
            byte(static_cast<uint8_t>(acc));
            acc >>= 8;
            accbits -= 8;
        }
        // The width grows once the next code would not fit (at most 12 bits: the table is
        // cleared at 4095).
        if (next >= limit) limit = 1 << ++bits;
    }

    // A byte into the current sub-block, which is closed at 255 and a new one opened.
    void byte(uint8_t v) {
        if ((*out)[block] == 255) {
            block = out->size();
            out->push_back(0);
        }
        out->push_back(v);
        ++(*out)[block];
    }

    int width, height;
    std::array<uint32_t, slots> keys;
    std::array<uint16_t, slots> codes;
    std::vector<uint8_t>* out = nullptr;
    size_t left = 0, block = 0;
    int bits = 9, next = 0, limit = 0, code = 0;
    uint32_t acc = 0;
    int accbits = 0;
    bool started = false;
};

} // namespace

std::unique_ptr<pngencoder> zlibpng(outfile& out) {
    return std::make_unique<zlibpngencoder>(out);
}

std::unique_ptr<gifencoder> lzwgif(int width, int height) {
    return std::make_unique<lzwgifencoder>(width, height);
}

} // namespace capture
