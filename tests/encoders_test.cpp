// The Windows build's PNG and GIF encoders (zlib and our own LZW coder) against libpng and
// giflib: the same calls must give the same bytes, on the effects' own frames at every scale the
// tool writes, and on fixtures that make libpng pick each of its filters and giflib clear its
// table mid-image.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture/encoders.h"
#include "files.h"
#include "frame/frame.h"

namespace {

using capture::outfile;

// The last frame of a run and the palette then.
struct lastframe : capture::framesink {
    std::vector<uint8_t> pixels;
    frame::rawpalette palette{};
    bool take(const uint8_t*, const frame::rawpalette&) override { return true; }
    bool finish(const uint8_t* last, const frame::rawpalette& p) override {
        pixels.assign(last, last + frame::screensize);
        palette = p;
        return true;
    }
};

lastframe run(const char* effect, uint32_t frames) {
    lastframe k;
    capture::framesink* sinks[] = {&k};
    const frame::clocktime t{21, 30, 0, 0};
    EXPECT_TRUE(capture::drive(*capture::findeffect(effect), frames, t, sinks).ok);
    return k;
}

// A picture as rows: width x height pixels of channels bytes, and for indexed ones a palette.
struct picture {
    int width = 0, height = 0, channels = 1;
    std::vector<uint8_t> pixels;
    std::vector<frame::rgb> palette;
    const uint8_t* row(int r) const { return pixels.data() + size_t(r) * width * channels; }
};

// The frame sampled to k * 320 x k * 240, as the writers sample it.
picture scaled(const lastframe& f, int k) {
    const capture::scaler s(k);
    picture p{s.width, s.height, 1, {}, {}};
    for (int r = 0; r < s.height; ++r)
        for (int c = 0; c < s.width; ++c)
            p.pixels.push_back(f.pixels[s.row[r] * frame::cols + s.col[c]]);
    for (int k2 = 0; k2 < 256; ++k2)
        p.palette.push_back(frame::dacrgb(f.palette[k2]));
    return p;
}

// Smooth ramps (Sub, Up, Average and Paeth each win somewhere), flat bands (None) and noise,
// in RGBA with transparent bars as the icons have them.
picture rgba(int side) {
    picture p{side, side, 4, {}, {}};
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = static_cast<uint8_t>(seed >> 24);
            const bool bar = y < side / 8 || y >= side - side / 8;
            const int band = y * 5 / side;
            uint8_t px[4] = {0, 0, 0, 0};
            if (!bar) {
                px[0] = static_cast<uint8_t>(band == 1 ? x * 3 : band == 2 ? noise : x + y);
                px[1] = static_cast<uint8_t>(band == 3 ? (x * y) / 7 : y * 2);
                px[2] = static_cast<uint8_t>(band == 2 ? 40 : (x ^ y));
                px[3] = 255;
            }
            p.pixels.insert(p.pixels.end(), px, px + 4);
        }
    return p;
}

struct encoders : ::testing::Test {
    std::string dir;
    void SetUp() override {
        std::string t = ::testing::TempDir() + "fxencodersXXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t + "/";
    }
    void TearDown() override {
        unlink((dir + "out").c_str());
        rmdir(dir.c_str());
    }

    // What make's encoder writes for p, as a file.
    std::string png(const std::function<std::unique_ptr<capture::pngencoder>(outfile&)>& make,
                    const picture& p) {
        outfile f;
        EXPECT_TRUE(f.open(dir + "out"));
        const auto e = make(f);
        bool ok = e->begin(p.width, p.height, p.palette.empty() ? nullptr : p.palette.data());
        for (int r = 0; r < p.height && ok; ++r)
            ok = e->row(p.row(r));
        EXPECT_TRUE(ok && e->end());
        EXPECT_TRUE(f.commit());
        return fxtest::slurp(dir + "out");
    }
};

// The filter type of each row of a PNG, from its inflated IDAT data.
std::set<int> filtersused(const std::string& file, const picture& p) {
    std::string data;
    for (size_t at = 8; at + 12 <= file.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(file.data() + at);
        const size_t n = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
        if (file.compare(at + 4, 4, "IDAT") == 0) data += file.substr(at + 8, n);
        at += n + 12;
    }
    const size_t rowbytes = size_t(p.width) * p.channels + 1;
    std::vector<uint8_t> raw(rowbytes * p.height);
    uLongf len = raw.size();
    EXPECT_EQ(
        uncompress(raw.data(), &len, reinterpret_cast<const Bytef*>(data.data()), data.size()),
        Z_OK);
    EXPECT_EQ(len, raw.size());
    std::set<int> used;
    for (int r = 0; r < p.height; ++r)
        used.insert(raw[r * rowbytes]);
    return used;
}

TEST_F(encoders, PngOfEachEffectsFrameIsLibpngsByteForByte) {
    const lastframe frames[] = {run("scorcher", 400), run("novaflux", 300)};
    for (const lastframe& f : frames)
        for (int k : {1, 2, 3}) {
            const picture p = scaled(f, k);
            const std::string mine = png(capture::zlibpng, p), theirs = png(capture::libpng, p);
            ASSERT_GT(theirs.size(), 8u * 1024) << "more than one IDAT chunk at scale " << k;
            EXPECT_TRUE(mine == theirs)
                << "scale " << k << ": " << mine.size() << " bytes, libpng " << theirs.size();
        }
}

TEST_F(encoders, RgbaPngPicksLibpngsFilterForEachRowAndItsWindow) {
    // Small icons get a smaller zlib window; at 22 and 31 the stream header names a smaller one
    // still (the image fits it, though zlib's look-ahead does not).
    for (int side : {16, 17, 22, 31, 48, 256}) {
        const picture p = rgba(side);
        const std::string mine = png(capture::zlibpng, p), theirs = png(capture::libpng, p);
        EXPECT_TRUE(mine == theirs)
            << side << "x" << side << ": " << mine.size() << " bytes, libpng " << theirs.size();
        if (side == 256) {
            EXPECT_EQ(filtersused(theirs, p), (std::set<int>{0, 1, 2, 3, 4}));
        }
    }
}

// A whole GIF of the given images through make's encoders, one per image as the workers have
// them.
std::vector<uint8_t> gif(const std::function<std::unique_ptr<capture::gifencoder>(int, int)>& make,
                         const std::vector<picture>& images) {
    const picture& first = images.front();
    std::vector<uint8_t> file, image;
    const auto stream = make(first.width, first.height);
    EXPECT_TRUE(stream->opening(first.palette.data(), file));
    for (const picture& p : images) {
        const auto e = make(p.width, p.height);
        bool ok = e->begin(capture::gifdelay, image);
        for (int r = 0; r < p.height && ok; ++r)
            ok = e->line(p.row(r));
        EXPECT_TRUE(ok);
        file.insert(file.end(), image.begin(), image.end());
    }
    EXPECT_TRUE(stream->trailer(file));
    return file;
}

TEST_F(encoders, GifOfEachEffectsFramesIsGiflibsByteForByte) {
    for (const char* effect : {"scorcher", "novaflux"})
        for (int k : {1, 2}) {
            std::vector<picture> images;
            for (uint32_t n : {1u, 60u, 400u})
                images.push_back(scaled(run(effect, n), k));
            EXPECT_TRUE(gif(capture::lzwgif, images) == gif(capture::giflib, images))
                << effect << " at scale " << k;
        }
}

TEST_F(encoders, GifOfNoiseClearsItsTableAsGiflibDoes) {
    // Noise fills the 4095 codes every few thousand pixels; a one-colour image makes runs whose
    // codes reach 12 bits without a clear.
    picture noise = scaled(run("scorcher", 1), 1), flat = noise;
    uint32_t seed = 7;
    for (uint8_t& v : noise.pixels) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 23);
    }
    std::fill(flat.pixels.begin(), flat.pixels.end(), 200);
    EXPECT_TRUE(gif(capture::lzwgif, {noise}) == gif(capture::giflib, {noise}));
    EXPECT_TRUE(gif(capture::lzwgif, {flat, noise}) == gif(capture::giflib, {flat, noise}));
}

} // namespace
