// The kitty-protocol encoder: the picture as one image (the 320x200 frame, scaled by the terminal
// over whole cells, as a paletted PNG or zlib-compressed RGB), then each frame's changed
// rectangle written into that image in place (an edit of its first frame, shown at once).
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

namespace {

constexpr uint8_t pngsignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The bytes a PNG file holds besides its compressed rows and its palette: the signature, and
// the IHDR, PLTE, IDAT and IEND chunks' lengths, types, CRCs and IHDR's fields.
constexpr size_t pngframing = 8 + 25 + 12 + 12 + 12;

uint8_t* put32(uint8_t* p, uint32_t v) {
    *p++ = static_cast<uint8_t>(v >> 24);
    *p++ = static_cast<uint8_t>(v >> 16);
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v);
    return p;
}

// Closes the chunk whose length field is at start (its type and data written after it): the
// length and the CRC of type and data.
uint8_t* endchunk(uint8_t* start, uint8_t* p) {
    const uint32_t n = static_cast<uint32_t>(p - start - 8);
    put32(start, n);
    const uLong crc = crc32(0, start + 4, n + 4);
    return put32(p, static_cast<uint32_t>(crc));
}

} // namespace

// Compresses n bytes at from into room bytes at to; their count. zlib allocates its state once,
// at resize; a reset reuses it.
size_t kittyencoder::pack(const uint8_t* from, size_t n, uint8_t* to, size_t room) {
    z_stream& z = zip->z;
    deflateReset(&z);
    z.next_in = const_cast<uint8_t*>(from);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = to;
    z.avail_out = static_cast<uInt>(room);
    deflate(&z, Z_FINISH);
    return room - z.avail_out;
}

void kittyencoder::resize(const termpixels& t) {
    current = imageid;
    sent = wanted;
    // The placement does not move the cursor, so the whole screen is there to use.
    layout(t, false);
    if (place.scale > 0) {
        // Whole pixels per source pixel across: the terminal scales the frame itself, which
        // needs whole cells past the first one's offset.
        endoncells();
        iw = frame::cols;
        ih = frame::rows;
        cellsw = c1 - c0;
        cellsh = r1 - r0;
        imgcol.resize(iw);
        imgrow.resize(ih);
        for (int i = 0; i < iw; ++i)
            imgcol[i] = static_cast<uint16_t>(i);
        for (int i = 0; i < ih; ++i)
            imgrow[i] = static_cast<uint16_t>(i);
    } else {
        iw = place.w;
        ih = place.h;
        cellsw = cellsh = 0;
        imgcol = srccol;
        imgrow = srcrow;
    }
    const size_t pixels = static_cast<size_t>(iw) * static_cast<size_t>(ih);
    // PNG rows lead with their filter byte.
    raw.resize(sent == format::png ? pixels + static_cast<size_t>(ih) : pixels * 3);
    if (!zip) {
        zip = std::make_unique<packer>();
        zip->ready = deflateInit(&zip->z, 1) == Z_OK;
    }
    // Room for what cannot be compressed, with zlib's own bound, and a PNG's framing.
    packed.resize(deflateBound(&zip->z, static_cast<uLong>(raw.size())) + pngframing + 768);
    const size_t chunks = packed.size() / chunkraw + 1;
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

// The image's pixels x0..x1 by y0..y1, in the format sent, compressed into packed; their count.
size_t kittyencoder::image(const uint8_t* pic, const frame::rawpalette& palette, int x0, int y0,
                           int x1, int y1) {
    rectw = x1 - x0;
    recth = y1 - y0;
    uint8_t* q = raw.data();
    if (sent == format::rgb) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = pic + imgrow[y] * frame::cols;
            for (int x = x0; x < x1; ++x) {
                const auto& e = palette[row[imgcol[x]]];
                *q++ = frame::dac8(e[0]);
                *q++ = frame::dac8(e[1]);
                *q++ = frame::dac8(e[2]);
            }
        }
        return pack(raw.data(), static_cast<size_t>(q - raw.data()), packed.data(), packed.size());
    }
    // A paletted PNG: rows of indexes, each after the first as its difference from the row
    // above (filter Up: the fire's rows are alike), and as much of the palette as they use.
    uint8_t most = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = pic + imgrow[y] * frame::cols;
        const uint8_t* up = y > y0 ? pic + imgrow[y - 1] * frame::cols : nullptr;
        *q++ = up ? 2 : 0;
        for (int x = x0; x < x1; ++x) {
            const uint8_t c = row[imgcol[x]];
            most = std::max(most, c);
            *q++ = static_cast<uint8_t>(c - (up ? up[imgcol[x]] : 0));
        }
    }
    uint8_t* p = packed.data();
    std::memcpy(p, pngsignature, sizeof pngsignature);
    p += sizeof pngsignature;
    uint8_t* chunk = p;
    p = putstr(p + 4, "IHDR");
    p = put32(p, static_cast<uint32_t>(rectw));
    p = put32(p, static_cast<uint32_t>(recth));
    // 8 bits, paletted, deflate, adaptive filtering, no interlace.
    *p++ = 8, *p++ = 3, *p++ = 0, *p++ = 0, *p++ = 0;
    p = endchunk(chunk, p);
    chunk = p;
    p = putstr(p + 4, "PLTE");
    for (int c = 0; c <= most; ++c)
        for (int k = 0; k < 3; ++k)
            *p++ = frame::dac8(palette[c][k]);
    p = endchunk(chunk, p);
    chunk = p;
    p = putstr(p + 4, "IDAT");
    const size_t room = packed.size() - static_cast<size_t>(p - packed.data()) - 16;
    p += pack(raw.data(), static_cast<size_t>(q - raw.data()), p, room);
    p = endchunk(chunk, p);
    chunk = p;
    p = endchunk(chunk, putstr(p + 4, "IEND"));
    return static_cast<size_t>(p - packed.data());
}

// The keys in head..h, with the format's own keys for n bytes in packed, and the data in chunks.
uint8_t* kittyencoder::putimage(uint8_t* p, uint8_t* head, uint8_t* h, const char* cont, size_t n) {
    if (sent == format::rgb) {
        h = putkey(h, ",f=24,s=", rectw);
        h = putkey(h, ",v=", recth);
        h = putkey(h, ",o=z,S=", static_cast<int>(n));
    } else {
        h = putstr(h, ",f=100");
    }
    return putchunks(p, head, static_cast<size_t>(h - head), cont, packed.data(), n);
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
        const size_t n = image(pic, palette, 0, 0, iw, ih);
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
        h = putkey(h, "a=T,i=", current);
        h = putkey(h, ",p=1,q=2,C=1,X=", ox);
        h = putkey(h, ",Y=", oy);
        if (cellsw > 0) {
            h = putkey(h, ",c=", cellsw);
            h = putkey(h, ",r=", cellsh);
        }
        p = putimage(p, head, h, "q=2,", n);
        if (placed) {
            // The old picture goes once the new one covers it.
            p = putstr(p, "\x1b_Ga=d,d=I,q=2,i=");
            p = putnum(p, old);
            p = putstr(p, "\x1b\\");
        }
        placed = true;
        return {out.get(), static_cast<size_t>(p - out.get())};
    }
    // The changed rectangle within the image: source pixels when the image is the frame,
    // otherwise screen pixels of the changed cells.
    int x0 = b.sx0, y0 = b.sy0, x1 = b.sx1, y1 = b.sy1;
    if (cellsw == 0) {
        x0 = std::max(b.x - ox, 0), y0 = std::max(b.y - oy, 0);
        x1 = std::min(b.x + b.w - ox, place.w), y1 = std::min(b.y + b.h - oy, place.h);
    }
    if (x0 >= x1 || y0 >= y1) return {};
    const size_t n = image(pic, palette, x0, y0, x1, y1);
    // Written over the image's first frame.
    uint8_t* h = head;
    h = putkey(h, "a=f,r=1,X=1,q=2,i=", imageid);
    h = putkey(h, ",x=", x0);
    h = putkey(h, ",y=", y0);
    p = putimage(p, head, h, "a=f,r=1,q=2,i=7001,", n);
    // Then shown again.
    p = putstr(p, "\x1b_Ga=a,c=1,q=2,i=");
    p = putnum(p, imageid);
    p = putstr(p, "\x1b\\");
    return {out.get(), static_cast<size_t>(p - out.get())};
}

} // namespace terminal
