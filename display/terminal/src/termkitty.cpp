// The kitty-protocol encoder: the picture as one RGB image at its pixel place, then each frame's
// changed rectangle written into that image in place (an edit of its first frame, shown at once).
#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "frame/frame.h"
#include "putbytes.h"
#include "terminal/termimage.h"

namespace terminal {

namespace {

using putbytes::putnum;
using putbytes::putstr;

uint8_t* putkey(uint8_t* p, const char* key, int v) {
    p = putstr(p, key);
    return putnum(p, v);
}

constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Raw bytes per chunk: 4096 base64 characters, the most one command may carry.
constexpr size_t chunkraw = 3072;

// data as base64 in chunks, the first after the command's keys in head, the others after cont
// (a frame edit must name its action, image and frame in every chunk).
uint8_t* putchunks(uint8_t* p, const uint8_t* head, size_t headn, const char* cont,
                   const uint8_t* data, size_t n) {
    size_t at = 0;
    bool first = true;
    do {
        const size_t take = std::min(chunkraw, n - at);
        const bool more = at + take < n;
        p = putstr(p, "\x1b_G");
        if (first) {
            std::memcpy(p, head, headn);
            p += headn;
            *p++ = ',';
        } else {
            p = putstr(p, cont);
        }
        p = putstr(p, more ? "m=1;" : "m=0;");
        const uint8_t* s = data + at;
        size_t k = 0;
        for (; k + 3 <= take; k += 3) {
            const uint32_t v = uint32_t{s[k]} << 16 | uint32_t{s[k + 1]} << 8 | s[k + 2];
            *p++ = static_cast<uint8_t>(b64[v >> 18]);
            *p++ = static_cast<uint8_t>(b64[v >> 12 & 63]);
            *p++ = static_cast<uint8_t>(b64[v >> 6 & 63]);
            *p++ = static_cast<uint8_t>(b64[v & 63]);
        }
        if (k < take) {
            const uint32_t v = uint32_t{s[k]} << 16 | (k + 1 < take ? uint32_t{s[k + 1]} << 8 : 0);
            *p++ = static_cast<uint8_t>(b64[v >> 18]);
            *p++ = static_cast<uint8_t>(b64[v >> 12 & 63]);
            *p++ = k + 1 < take ? static_cast<uint8_t>(b64[v >> 6 & 63]) : '=';
            *p++ = '=';
        }
        p = putstr(p, "\x1b\\");
        at += take;
        first = false;
    } while (at < n);
    return p;
}

} // namespace

struct kittyencoder::packer {
    z_stream z{};
    bool ready = false;
    ~packer() {
        if (ready) deflateEnd(&z);
    }
};

kittyencoder::kittyencoder() = default;
kittyencoder::~kittyencoder() = default;

// Compresses the first n bytes of rgb into packed; their count. zlib allocates its state once,
// at resize; a reset reuses it.
size_t kittyencoder::pack(size_t n) {
    z_stream& z = zip->z;
    deflateReset(&z);
    z.next_in = rgb.data();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    return packed.size() - z.avail_out;
}

void kittyencoder::resize(const termpixels& t) {
    current = imageid;
    // The placement does not move the cursor, so the whole screen is there to use.
    layout(t, false);
    const size_t pixels = static_cast<size_t>(place.w) * static_cast<size_t>(place.h);
    rgb.resize(pixels * 3);
    if (!zip) {
        zip = std::make_unique<packer>();
        zip->ready = deflateInit(&zip->z, 1) == Z_OK;
    }
    // Room for what cannot be compressed, with zlib's own bound.
    packed.resize(deflateBound(&zip->z, static_cast<uLong>(pixels * 3)));
    const size_t chunks = pixels * 3 / chunkraw + 1;
    outsize = packed.size() * 4 / 3 + chunks * 40 + 512;
    out = std::make_unique_for_overwrite<uint8_t[]>(outsize);
    placed = false;
}

void kittyencoder::invalidate() {
    forget();
    placed = false;
}

std::span<const uint8_t> kittyencoder::remove() {
    static constexpr char bytes[] = "\x1b_Ga=d,d=I,i=7001,q=2\x1b\\\x1b_Ga=d,d=I,i=7002,q=2\x1b\\";
    static_assert(imageid == 7001 && otherid == 7002);
    return {reinterpret_cast<const uint8_t*>(bytes), sizeof bytes - 1};
}

// The image's pixels x0..x1 by y0..y1 into rgb, as RGB bytes; their count.
size_t kittyencoder::pixels(const uint8_t* pic, const frame::rawpalette& palette, int x0, int y0,
                            int x1, int y1) {
    uint8_t* q = rgb.data();
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = pic + srcrow[y] * frame::cols;
        for (int x = x0; x < x1; ++x) {
            const auto& e = palette[row[srccol[x]]];
            *q++ = frame::dac8(e[0]);
            *q++ = frame::dac8(e[1]);
            *q++ = frame::dac8(e[2]);
        }
    }
    return static_cast<size_t>(q - rgb.data());
}

std::span<const uint8_t> kittyencoder::encode(const uint8_t* pic,
                                              const frame::rawpalette& palette) {
    uint8_t* p = out.get();
    if (place.w == 0) return {};
    if (!placed) forget();
    box b;
    if (!changed(pic, palette, b)) return {};
    uint8_t head[160];
    if (!placed || !inplace) {
        const size_t n = pack(pixels(pic, palette, 0, 0, place.w, place.h));
        const int old = current;
        if (placed) {
            current = current == imageid ? otherid : imageid;
        } else {
            p = putstr(p, "\x1b[0m\x1b[48;5;16m\x1b[2J");
            current = imageid;
        }
        p = putstr(p, "\x1b[");
        p = putnum(p, r0 + 1);
        *p++ = ';';
        p = putnum(p, c0 + 1);
        *p++ = 'H';
        // Transmit and place, the cursor left where it is, no replies.
        uint8_t* h = head;
        h = putkey(h, "a=T,f=24,i=", current);
        h = putkey(h, ",p=1,q=2,C=1,s=", place.w);
        h = putkey(h, ",v=", place.h);
        h = putkey(h, ",X=", ox);
        h = putkey(h, ",Y=", oy);
        h = putkey(h, ",o=z,S=", static_cast<int>(n));
        p = putchunks(p, head, static_cast<size_t>(h - head), "q=2,", packed.data(), n);
        if (placed) {
            // The old picture goes once the new one covers it.
            p = putstr(p, "\x1b_Ga=d,d=I,q=2,i=");
            p = putnum(p, old);
            p = putstr(p, "\x1b\\");
        }
        placed = true;
        return {out.get(), static_cast<size_t>(p - out.get())};
    }
    // The changed cells' rectangle within the image.
    const int x0 = std::max(b.x - ox, 0), y0 = std::max(b.y - oy, 0);
    const int x1 = std::min(b.x + b.w - ox, place.w), y1 = std::min(b.y + b.h - oy, place.h);
    if (x0 >= x1 || y0 >= y1) return {};
    const size_t n = pack(pixels(pic, palette, x0, y0, x1, y1));
    // Written into the image's first frame.
    uint8_t* h = head;
    h = putkey(h, "a=f,r=1,f=24,q=2,i=", imageid);
    h = putkey(h, ",x=", x0);
    h = putkey(h, ",y=", y0);
    h = putkey(h, ",s=", x1 - x0);
    h = putkey(h, ",v=", y1 - y0);
    h = putkey(h, ",o=z,S=", static_cast<int>(n));
    p = putchunks(p, head, static_cast<size_t>(h - head), "a=f,r=1,q=2,i=7001,", packed.data(), n);
    // Then shown again.
    p = putstr(p, "\x1b_Ga=a,c=1,q=2,i=");
    p = putnum(p, imageid);
    p = putstr(p, "\x1b\\");
    return {out.get(), static_cast<size_t>(p - out.get())};
}

} // namespace terminal
