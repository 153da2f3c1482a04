// fxcapture: its raw frames against what the programs show, run-to-run repeatability, the PNG
// and GIF writers decoded back on fixtures built to expose swaps and flips, bad arguments, and
// failing outputs that must leave no file behind.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include "allocations.h"
#include "capture/capture.h"
#include "capture/options.h"
#include "files.h"
#include "frame/checked.h"
#include "frame/frame.h"
#include "frame/random.h"
#include "novaflux/effect.h"
#include "proc.h"
#include "scorcher/effect.h"
#include "testhost.h"

namespace {

using fxtest::slurp;
using result = fxtest::procresult;

struct spawnopts {
    bool closedpipe = false; // standard output is a pipe nobody reads
    long fsizelimit = -1;    // RLIMIT_FSIZE in bytes
};

struct capturing : ::testing::Test {
    std::string dir;

    void SetUp() override {
        std::string t = ::testing::TempDir() + "fxcaptureXXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t + "/";
    }
    void TearDown() override {
        for (const auto& f : files())
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }

    // Every name in the test's directory, temporary files included.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the fxcapture program with args; standard output and error are kept.
    result fxcapture(const std::vector<std::string>& args, const spawnopts& o = {}) const {
        fxtest::procoptions p;
        p.args = args;
        p.closedpipe = o.closedpipe;
        p.fsizelimit = o.fsizelimit;
        p.timeout = 120; // a thousand frames of PNG under a loaded machine
        return fxtest::runproc(FXCAPTURE_BIN, p);
    }

    std::string raw(const std::string& effect, int frames, const std::string& time) const {
        const std::string path = dir + "frames.raw";
        std::vector<std::string> args = {effect, "--frames", std::to_string(frames), "--raw", path};
        if (!time.empty()) args.insert(args.end(), {"--time", time});
        const result r = fxcapture(args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::string bytes = slurp(path);
        unlink(path.c_str());
        EXPECT_EQ(bytes.size(), size_t(frames) * frame::screensize);
        return bytes;
    }
};

TEST_F(capturing, RawStreamIsWhatTheProgramsShowFrameForFrame) {
    constexpr int n = 40;
    const struct {
        frame::effectdef fx;
        const char* name;
    } programs[] = {{novaflux::effect(), "novaflux"}, {scorcher::effect(), "scorcher"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string got = raw(p.name, n, "13:37:21.42");

        // The program itself, in-process: Esc at poll n + 2 lets it show n + 1 frames, the first
        // being the cleared buffer before any frame step.
        fxtest::testhost h({{n + 2, 0x01}});
        h.settime({13, 37, 21, 42});
        frame::RandSeed = 0;
        ASSERT_EQ(fxtest::run(p.fx, h), 0);
        ASSERT_EQ(h.frames.size(), size_t(n + 1));
        for (int k = 0; k < n; ++k) {
            const std::string shown(h.frames[k + 1].begin(), h.frames[k + 1].end());
            ASSERT_TRUE(got.compare(size_t(k) * frame::screensize, frame::screensize, shown) == 0)
                << "raw frame " << k << " differs from shown frame " << k + 1;
        }
        // A capture that writes zeros, or one frame over and over, would not tell these apart.
        EXPECT_TRUE(h.frames[1] != h.frames[n]) << "the effect draws nothing";
    }
}

TEST_F(capturing, ScorcherRepeatsEveryRunAndNovafluxDependsOnlyOnTheTime) {
    // Compared as a whole, not printed: each capture is 1.9 MB.
    const std::string fire = raw("scorcher", 30, "");
    EXPECT_TRUE(raw("scorcher", 30, "00:00:00.00") == fire);
    EXPECT_TRUE(raw("scorcher", 30, "23:59:59.99") == fire);

    const std::string stars = raw("novaflux", 30, "08:15:30.25");
    EXPECT_TRUE(raw("novaflux", 30, "08:15:30.25") == stars);
    for (const char* other : {"08:15:30.26", "08:16:30.25", "20:15:30.25"})
        EXPECT_TRUE(raw("novaflux", 30, other) != stars) << other;
}

// A made-up effect that programs an asymmetric palette and draws a block in three corners and
// one in the middle whose colour is the frame step's number, so the PNG shows which frame it took.
uint8_t fixturestep = 0;
void fixturepalette() {
    frame::setrgb(0, 10, 20, 30); // background, neither black nor grey
    frame::setrgb(1, 63, 32, 8);  // each corner has all three channels different,
    frame::setrgb(2, 8, 63, 32);  // so any swap of two channels changes it
    frame::setrgb(3, 32, 8, 63);
    frame::setrgb(4, 64, 1, 62); // the DAC drops bit 6: shown as 0, 4, 251
}
void block(int x0, int y0, uint8_t colour) {
    for (int y = y0; y < y0 + 10; ++y)
        for (int x = x0; x < x0 + 10; ++x)
            frame::vscreen[y * frame::cols + x] = colour;
}
void fixtureframe() {
    ++fixturestep;
    block(0, 0, 1);
    block(310, 0, 2);
    block(0, 190, 3);
    block(155, 95, fixturestep);
}
const frame::effectdef fixture{"FIXTURE", nullptr, nullptr, fixturepalette, fixtureframe};

struct rgbimage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::array<int, 3> at(int x, int y) const {
        const uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

rgbimage decodepng(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    rgbimage out;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
    img.format = PNG_FORMAT_RGB;
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        out.width = int(img.width);
        out.height = int(img.height);
    }
    png_image_free(&img);
    return out;
}

TEST_F(capturing, PngIsTheLastFrameAt4To3InTheDacColours) {
    using c3 = std::array<int, 3>;
    const c3 bg{40, 81, 121}, c1{255, 130, 32}, c2{32, 255, 130}, c3_{130, 32, 255}, c4{0, 4, 251};
    for (int k : {1, 2, 3}) {
        SCOPED_TRACE("scale " + std::to_string(k));
        const std::string path = dir + "fixture.png";
        {
            capture::outfile f;
            ASSERT_TRUE(f.open(path));
            capture::pngsink png(f, k);
            capture::framesink* sinks[] = {&png};
            fixturestep = 0;
            const auto d = capture::drive(fixture, 4, std::nullopt, sinks);
            ASSERT_TRUE(d.ok);
            ASSERT_TRUE(f.commit()) << f.error();
        }
        const rgbimage img = decodepng(path);
        ASSERT_EQ(img.width, 320 * k);
        ASSERT_EQ(img.height, 240 * k);
        // A 10x10 block of the screen covers 10k columns and 12k rows of the picture.
        const int w = 10 * k, h = 12 * k, right = 320 * k, bottom = 240 * k;
        EXPECT_EQ(img.at(0, 0), c1);
        EXPECT_EQ(img.at(w - 1, h - 1), c1);
        EXPECT_EQ(img.at(w, 0), bg);
        EXPECT_EQ(img.at(0, h), bg);
        EXPECT_EQ(img.at(right - 1, 0), c2);
        EXPECT_EQ(img.at(right - w, h - 1), c2);
        EXPECT_EQ(img.at(right - w - 1, 0), bg);
        EXPECT_EQ(img.at(0, bottom - 1), c3_);
        EXPECT_EQ(img.at(w - 1, bottom - h), c3_);
        EXPECT_EQ(img.at(0, bottom - h - 1), bg);
        EXPECT_EQ(img.at(right - 1, bottom - 1), bg);
        // The middle block has the fourth step's colour: the last frame, not the first.
        EXPECT_EQ(img.at(155 * k + w / 2, 114 * k + h / 2), c4);
    }
}

TEST_F(capturing, IconIsTheWholePictureAveragedInLinearLightBetweenClearBars) {
    const std::string path = dir + "icon.png";
    {
        capture::outfile f;
        ASSERT_TRUE(f.open(path));
        capture::iconsink icon(f, 64);
        capture::framesink* sinks[] = {&icon};
        fixturestep = 0;
        ASSERT_TRUE(capture::drive(fixture, 4, std::nullopt, sinks).ok);
        ASSERT_TRUE(f.commit()) << f.error();
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
    ASSERT_EQ(img.width, 64u);
    ASSERT_EQ(img.height, 64u);
    using c4 = std::array<int, 4>;
    auto at = [&](int x, int y) {
        const uint8_t* p = &px[(size_t(y) * 64 + x) * 4];
        return c4{p[0], p[1], p[2], p[3]};
    };
    // The picture is 64x48 from row 8: a pixel covers 5 screen columns and 4 1/6 screen rows.
    const c4 bg{40, 81, 121, 255}, corner{255, 130, 32, 255}, step4{0, 4, 251, 255};
    for (int x : {0, 63}) {
        EXPECT_EQ(at(x, 7)[3], 0) << "the bar above is transparent";
        EXPECT_EQ(at(x, 56)[3], 0) << "the bar below is transparent";
    }
    EXPECT_EQ(at(0, 8), corner);
    EXPECT_EQ(at(1, 9), corner);
    EXPECT_EQ(at(2, 8), bg);
    EXPECT_EQ(at(63, 55), bg);
    EXPECT_EQ(at(31, 8 + 23), step4) << "the last frame's middle block";
    // Row 10 covers screen rows 8 1/3 to 12 1/2: two fifths corner block, three fifths background,
    // mixed as light, which is brighter than mixing the encoded values.
    auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto encoded = [](double l) {
        return 255 * (l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
    };
    const c4 mixed = at(0, 10);
    for (int k = 0; k < 3; ++k) {
        const double want = encoded(0.4 * linear(corner[k]) + 0.6 * linear(bg[k]));
        EXPECT_NEAR(mixed[k], want, 1.0) << "channel " << k;
    }
    EXPECT_GT(mixed[0], 0.4 * corner[0] + 0.6 * bg[0] + 10);
}

TEST_F(capturing, GifKeepsFiveOfSevenFramesAt2HundredthsAndLoops) {
    const std::string path = dir + "fixture.gif";
    {
        capture::outfile f;
        ASSERT_TRUE(f.open(path));
        capture::gifsink gif(f, 1);
        capture::framesink* sinks[] = {&gif};
        fixturestep = 0;
        ASSERT_TRUE(capture::drive(fixture, 14, std::nullopt, sinks).ok);
        ASSERT_TRUE(f.commit()) << f.error();
    }
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(g->SWidth, 320);
    EXPECT_EQ(g->SHeight, 240);
    ASSERT_NE(g->SColorMap, nullptr);
    const GifColorType e1 = g->SColorMap->Colors[1], e4 = g->SColorMap->Colors[4];
    EXPECT_EQ((std::array<int, 3>{e1.Red, e1.Green, e1.Blue}), (std::array<int, 3>{255, 130, 32}));
    EXPECT_EQ((std::array<int, 3>{e4.Red, e4.Green, e4.Blue}), (std::array<int, 3>{0, 4, 251}));

    // Steps 2 and 5 of every seven are dropped, never two in a row.
    const std::vector<int> kept = {1, 3, 4, 6, 7, 8, 10, 11, 13, 14};
    ASSERT_EQ(g->ImageCount, int(kept.size()));
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& im = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(g, i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, 2) << i;
        EXPECT_EQ(im.ImageDesc.Width, 320);
        // The middle block (rows 114..125 of the picture at column 160) holds the step number.
        EXPECT_EQ(im.RasterBits[120 * 320 + 160], kept[i]) << "image " << i;
    }
    bool loops = false;
    const SavedImage& first = g->SavedImages[0];
    for (int b = 0; b + 1 < first.ExtensionBlockCount; ++b) {
        const ExtensionBlock& e = first.ExtensionBlocks[b];
        const ExtensionBlock& next = first.ExtensionBlocks[b + 1];
        if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
            std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3)
            loops = next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops) << "no NETSCAPE2.0 loop-forever block";
    DGifCloseFile(g, &err);
}

// An effect whose third step overflows its checked arithmetic.
void overflowingframe() {
    if (++fixturestep == 3) frame::mulu16(256, 256, "overflowingframe");
    block(0, 0, fixturestep);
}

TEST_F(capturing, EffectErrorExitStopsTheRunWithItsCode) {
    capture::outfile f;
    ASSERT_TRUE(f.open(dir + "cut.raw"));
    capture::rawsink raw(f);
    capture::framesink* sinks[] = {&raw};
    fixturestep = 0;
    const auto d = capture::drive({"FIXTURE", nullptr, nullptr, fixturepalette, overflowingframe},
                                  10, std::nullopt, sinks);
    EXPECT_EQ(d.code, 215);
    EXPECT_EQ(fixturestep, 3) << "the run went on after the error exit";
    EXPECT_EQ(frame::vscreen, nullptr) << "the frame buffer was not given back";
    EXPECT_EQ(frame::currentmode(), frame::textmode);
}

TEST_F(capturing, FrameLoopAllocatesNothingPerFrame) {
    const std::string raw = dir + "a.raw", gif = dir + "a.gif";
    auto count = [&](const frame::effectdef& fx, uint32_t frames) {
        capture::outfile r, g;
        EXPECT_TRUE(r.open(raw) && g.open(gif));
        capture::rawsink rs(r);
        capture::gifsink gs(g, 1);
        capture::framesink* sinks[] = {&rs, &gs};
        const long before = fxtest::allocations();
        capture::drive(fx, frames, frame::clocktime{1, 2, 3, 4}, sinks);
        return fxtest::allocations() - before;
    };
    for (const auto& fx : {novaflux::effect(), scorcher::effect()}) {
        SCOPED_TRACE(std::string(fx.title));
        EXPECT_EQ(count(fx, 3), count(fx, 60));
    }
}

TEST_F(capturing, BadArgumentsExit2WithOneLineAndWriteNothing) {
    const std::string png = dir + "out.png", raw = dir + "out.raw";
    const std::vector<std::vector<std::string>> cases = {
        {"starfield", "--png", png},
        {"--png", png},
        {"scorcher", "novaflux", "--png", png},
        {"scorcher"},
        {"scorcher", "--frames", "0", "--png", png},
        {"scorcher", "--frames", "-3", "--png", png},
        {"scorcher", "--frames", "12x", "--png", png},
        {"scorcher", "--frames", "1000001", "--png", png},
        {"scorcher", "--frames", "99999999999999999999", "--png", png},
        {"scorcher", "--frames=", "--png", png},
        {"scorcher", "--scale", "0", "--png", png},
        {"scorcher", "--scale", "9", "--png", png},
        {"novaflux", "--time", "12:00", "--png", png},
        {"novaflux", "--time", "1:00:00.00", "--png", png},
        {"novaflux", "--time", "12:00:00,00", "--png", png},
        {"novaflux", "--time", "12:0a:00.00", "--png", png},
        {"novaflux", "--time", "24:00:00.00", "--png", png},
        {"novaflux", "--time", "12:60:00.00", "--png", png},
        {"novaflux", "--time", "12:00:60.00", "--png", png},
        {"scorcher", "--fps", "70", "--png", png},
        {"scorcher", "-x", "--png", png},
        {"scorcher", "--png", png, "--frames"},
        {"scorcher", "--raw", "--png", png},
        {"scorcher", "--raw", "-", "--png", "-"},
        {"scorcher", "--icon-size", "15", "--icon", png},
        {"scorcher", "--icon-size", "1025", "--icon", png},
        {"scorcher", "--icon-size", "48"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const result r = fxcapture(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind("fxcapture: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(files(), std::vector<std::string>{}) << "something was written";
    }

    const result help = fxcapture({"scorcher", "--frames", "0", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: fxcapture EFFECT", 0), 0u);
    EXPECT_NE(help.out.find("5 of every 7"), std::string::npos) << "the GIF timing is explained";

    const result version = fxcapture({"scorcher", "--frames", "0", "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "fxcapture " FX_VERSION "\n");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(capturing, FailingOutputExits1AndLeavesNoPartialFile) {
    // An earlier file at the target must survive a failed capture untouched.
    const std::string keep = dir + "keep.raw";
    std::ofstream(keep) << "old";

    struct failcase {
        const char* name;
        std::vector<std::string> args;
        spawnopts opt;
        const char* message;
    };
    const std::vector<failcase> cases = {
        {"a directory that does not exist",
         {"scorcher", "--png", dir + "none/x.png"},
         {},
         "none/x.png"},
        {"the target is a directory", {"scorcher", "--gif", dir}, {}, "Is a directory"},
        {"the file grows past the size limit",
         {"scorcher", "--frames", "100", "--raw", keep, "--png", dir + "x.png"},
         {.fsizelimit = 1 << 20},
         "File too large"},
        {"a full device fails a good file too",
         {"scorcher", "--png", dir + "x.png", "--raw", "/dev/full"},
         {},
         "/dev/full"},
        {"standard output without a reader",
         {"scorcher", "--frames", "20", "--raw", "-", "--gif", dir + "x.gif"},
         {.closedpipe = true},
         "standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const result r = fxcapture(c.args, c.opt);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(files(), std::vector<std::string>{"keep.raw"});
        EXPECT_EQ(slurp(keep), "old");
    }
}

TEST_F(capturing, TerminatedRunRemovesItsTemporaryFile) {
    fxtest::procoptions o;
    o.args = {"scorcher", "--frames", "1000000", "--raw", dir + "long.raw"};
    fxtest::child c(FXCAPTURE_BIN, o);
    // Wait until the temporary file has data, so the signal comes in the middle of the run.
    bool started = false;
    for (int tries = 0; tries < 500 && !started; ++tries) {
        usleep(10'000);
        for (const auto& f : files()) {
            struct stat st {};
            started = started || (stat((dir + f).c_str(), &st) == 0 && st.st_size > 0);
        }
    }
    ASSERT_TRUE(started);
    c.signal(SIGTERM);
    const auto status = c.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

} // namespace
