// fxcapture: its raw frames against what the programs show, run-to-run repeatability, the PNG
// and GIF writers decoded back on fixtures built to expose swaps and flips, the video decoded
// back against the PNG, GIFs from any number of threads alike, the progress line, bad arguments,
// and failing outputs that must leave no file behind.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "allocations.h"
#include "capture/capture.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/video.h"
#include "files.h"
#include "frame/checked.h"
#include "frame/frame.h"
#include "frame/random.h"
#include "novaflux/effect.h"
#include "proc.h"
#include "ptyrun.h"
#include "scorcher/effect.h"
#include "testhost.h"

namespace {

using fxtest::slurp;
using result = fxtest::procresult;

struct spawnopts {
    bool closedpipe = false; // standard output is a pipe nobody reads
    long fsizelimit = -1;    // RLIMIT_FSIZE in bytes
    std::string stdoutpath;  // standard output opened from this path instead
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
        p.stdoutpath = o.stdoutpath;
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

TEST_F(capturing, RenameRefusedAtTheEndLeavesNoTemporaryFile) {
    // A directory put in the target's place during the run: the rename over it fails.
    capture::outfile f;
    ASSERT_TRUE(f.open(dir + "x.raw"));
    f.write("frames", 6);
    ASSERT_EQ(mkdir((dir + "x.raw").c_str(), 0755), 0);
    EXPECT_FALSE(f.commit());
    EXPECT_EQ(f.error(), "cannot rename onto " + dir + "x.raw: Is a directory");
    EXPECT_EQ(files(), std::vector<std::string>{"x.raw"});
    rmdir((dir + "x.raw").c_str());
}

TEST_F(capturing, FrameLoopAllocatesNothingPerFrame) {
    const std::string raw = dir + "a.raw", gif = dir + "a.gif", gif4 = dir + "b.gif";
    const std::string video = dir + "a.mkv";
    auto count = [&](const frame::effectdef& fx, uint32_t frames) {
        capture::outfile r, g, g4, v;
        EXPECT_TRUE(r.open(raw) && g.open(gif) && g4.open(gif4) && v.open(video));
        capture::rawsink rs(r);
        capture::gifsink gs(g, 1);
        capture::gifsink gs4(g4, 1, 4); // its threads and buffers are all set up here
        capture::videosink vs(v, capture::container::mkv, 1, 30, 2);
        EXPECT_TRUE(vs.open()) << vs.failure();
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        capture::progresssink ps(static_cast<platform::handle>(null), frames);
        capture::framesink* sinks[] = {&rs, &gs, &gs4, &vs, &ps};
        const long before = fxtest::allocations();
        EXPECT_TRUE(capture::drive(fx, frames, frame::clocktime{1, 2, 3, 4}, sinks).ok);
        const long made = fxtest::allocations() - before;
        close(null);
        return made;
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
        {"scorcher", "--raw", "-", "--video", "-"},
        {"scorcher", "--video", dir + "x.avi"},
        {"scorcher", "--video", "--png", png},
        {"scorcher", "--video", dir + "mp4"},
        {"scorcher", "--video", dir + "x.mp4/"},
        {"scorcher", "--video", dir + "x.mp4", "--crf", "52"},
        {"scorcher", "--video", dir + "x.webm", "--crf", "64"},
        {"scorcher", "--video", dir + "x.mkv", "--crf", "2.5"},
        // An option that tunes an output is refused without it, one rule for all of them.
        {"scorcher", "--png", png, "--crf", "20"},
        {"scorcher", "--png", png, "--icon-size", "48"},
        {"scorcher", "--raw", png, "--scale", "2"},
        {"scorcher", "--png", png, "--jobs", "2"},
        {"scorcher", "--gif", png, "--jobs", "0"},
        {"scorcher", "--gif", png, "--jobs", "257"},
        {"scorcher", "--png", png, "--quiet=yes"},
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
    for (const char* option : {"--video FILE", "--crf Q", "--jobs N", "--quiet"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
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
         {.fsizelimit = 1 << 20, .stdoutpath = ""},
         "File too large"},
        {"a video that grows past the size limit",
         {"scorcher", "--frames", "300", "--video", dir + "x.mp4", "--png", dir + "x.png"},
         {.fsizelimit = 64 << 10, .stdoutpath = ""},
         "File too large"},
        {"a video to a full device",
         {"scorcher", "--frames", "100", "--video", "-", "--png", dir + "x.png"},
         {.stdoutpath = "/dev/full"},
         "No space left on device"},
        {"a full device fails a good file too",
         {"scorcher", "--png", dir + "x.png", "--raw", "/dev/full"},
         {},
         "/dev/full"},
        {"standard output without a reader",
         {"scorcher", "--frames", "20", "--raw", "-", "--gif", dir + "x.gif"},
         {.closedpipe = true, .stdoutpath = ""},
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

// What a video file holds, as FFmpeg's own demuxer and decoder read it back.
struct decodedvideo {
    std::string codec;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational rate{0, 1}; // the stream's frame rate as the demuxer reports it
    int frames = 0;
    int keyframes = 0;     // where a player can start: packets marked as key frames
    double lastshown = -1; // when the last frame shows, in seconds from the first
    // The colour tags of the frame asked for.
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    rgbimage picture; // the frame asked for, in RGB through the colour matrix it is tagged with
};

decodedvideo decodevideo(const std::string& path, int want) {
    decodedvideo v;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return v;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* dec = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        const AVStream* st = fmt->streams[index];
        v.codec = codec->name;
        v.rate = st->avg_frame_rate;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* pic = av_frame_alloc();
        int64_t first = AV_NOPTS_VALUE;
        auto receive = [&] {
            while (avcodec_receive_frame(dec, pic) >= 0) {
                const int64_t t = pic->best_effort_timestamp;
                if (first == AV_NOPTS_VALUE) first = t;
                v.lastshown = double(t - first) * av_q2d(st->time_base);
                if (v.frames++ == want) {
                    v.width = pic->width;
                    v.height = pic->height;
                    v.format = AVPixelFormat(pic->format);
                    v.range = pic->color_range;
                    v.matrix = pic->colorspace;
                    v.primaries = pic->color_primaries;
                    v.transfer = pic->color_trc;
                    v.picture.width = pic->width;
                    v.picture.height = pic->height;
                    v.picture.pixels.resize(size_t(pic->width) * pic->height * 3);
                    SwsContext* sws =
                        sws_getContext(pic->width, pic->height, v.format, pic->width, pic->height,
                                       AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                       nullptr, nullptr);
                    const int* matrix = sws_getCoefficients(
                        pic->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
                    sws_setColorspaceDetails(sws, matrix, pic->color_range == AVCOL_RANGE_JPEG,
                                             matrix, 1, 0, 1 << 16, 1 << 16);
                    uint8_t* out[1] = {v.picture.pixels.data()};
                    const int stride[1] = {pic->width * 3};
                    sws_scale(sws, pic->data, pic->linesize, 0, pic->height, out, stride);
                    sws_freeContext(sws);
                }
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index) v.keyframes += (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) receive();
            av_packet_unref(pkt);
        }
        avcodec_send_packet(dec, nullptr);
        receive();
        av_frame_free(&pic);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return v;
}

double psnr(const rgbimage& a, const rgbimage& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
    double sum = 0;
    for (size_t k = 0; k < a.pixels.size(); ++k) {
        const double d = double(a.pixels[k]) - double(b.pixels[k]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct videocase {
    const char* file;
    const char* effect;
    const char* codec;
    bool exactrate; // Matroska stores times in milliseconds, MP4 in the rate's own units
};
void PrintTo(const videocase& c, std::ostream* os) {
    *os << c.effect << " " << c.file;
}
struct video : capturing, ::testing::WithParamInterface<videocase> {};

TEST_P(video, HoldsEveryFrameAtTheVgaRateAndLooksLikeThePng) {
    const videocase& c = GetParam();
    constexpr int n = 300;
    const std::string video = dir + c.file, png = dir + "a.png";
    const std::string frames = std::to_string(n), time = "21:30:00.00";
    result r = fxcapture({c.effect, "--frames", frames, "--time", time, "--video", video});
    ASSERT_EQ(r.code, 0) << r.err;
    // The same run's last frame as a PNG at the video's size.
    r = fxcapture({c.effect, "--frames", frames, "--time", time, "--png", png, "--scale", "3"});
    ASSERT_EQ(r.code, 0) << r.err;

    const decodedvideo v = decodevideo(video, n - 1);
    EXPECT_EQ(v.codec, c.codec);
    EXPECT_EQ(v.frames, n) << "every frame is kept";
    EXPECT_EQ(v.width, 960);
    EXPECT_EQ(v.height, 720);
    EXPECT_EQ(v.format, AV_PIX_FMT_YUV420P);
    if (c.exactrate) {
        EXPECT_EQ(v.rate.num, 125875);
        EXPECT_EQ(v.rate.den, 1796);
    } else {
        EXPECT_NEAR(av_q2d(v.rate), 125875.0 / 1796, 1e-5);
    }
    EXPECT_NEAR(v.lastshown, (n - 1) * 1796.0 / 125875, 0.001);
    EXPECT_GE(v.keyframes, 3) << "a player can seek only to a key frame, one every 2 s";
    // Limited-range BT.709 pictures of sRGB colours.
    EXPECT_EQ(v.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(v.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(v.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(v.transfer, AVCOL_TRC_IEC61966_2_1);
    const double same = psnr(v.picture, decodepng(png));
    EXPECT_GE(same, 35.0);
    // And it is that step's picture: the one before matches worse.
    r = fxcapture({c.effect, "--frames", std::to_string(n - 1), "--time", time, "--png", png,
                   "--scale", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    const double before = psnr(v.picture, decodepng(png));
    EXPECT_LT(before, same - 1.0);
    std::printf("%.1f dB against its step, %.1f dB against the one before\n", same, before);
}

INSTANTIATE_TEST_SUITE_P(capturing, video,
                         ::testing::Values(videocase{"a.mp4", "scorcher", "h264", true},
                                           videocase{"a.mp4", "novaflux", "h264", true},
                                           videocase{"a.mkv", "scorcher", "h264", false},
                                           videocase{"a.webm", "novaflux", "vp9", false}),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.effect) + "_" + (info.param.file + 2);
                             return name;
                         });

TEST_F(capturing, VideoThatCannotSeekIsStreamed) {
    // Standard output (Matroska) into a file it cannot know it may seek in, and an MP4 into a
    // pipe, which must be written in fragments as it goes.
    const std::string got = dir + "got.video";
    {
        const result r = fxcapture({"scorcher", "--frames", "100", "--video", "-"},
                                   {.closedpipe = false, .fsizelimit = -1, .stdoutpath = got});
        ASSERT_EQ(r.code, 0) << r.err;
        const decodedvideo v = decodevideo(got, 99);
        EXPECT_EQ(v.codec, "h264");
        EXPECT_EQ(v.frames, 100);
        EXPECT_NEAR(v.lastshown, 99 * 1796.0 / 125875, 0.001);
    }
    const std::string fifo = dir + "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string streamed;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
            streamed.append(buf, size_t(n));
        if (fd >= 0) close(fd);
    });
    const result r = fxcapture({"scorcher", "--frames", "100", "--video", fifo});
    // Should it have ended without opening the pipe, a writer that comes and goes frees the reader.
    if (const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) close(w);
    reader.join();
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(got, std::ios::binary) << streamed;
    const decodedvideo v = decodevideo(got, 99);
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.frames, 100);
    EXPECT_EQ(v.rate.num, 125875);
    EXPECT_EQ(v.rate.den, 1796);
}

TEST_F(capturing, GifIsTheSameByteForByteWhateverTheJobs) {
    for (const char* effect : {"novaflux", "scorcher"}) {
        SCOPED_TRACE(effect);
        std::string one;
        for (const char* jobs : {"1", "3", "8"}) {
            const std::string gif = dir + "a.gif";
            const result r = fxcapture(
                {effect, "--frames", "300", "--time", "07:00:00.00", "--gif", gif, "--jobs", jobs});
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string bytes = slurp(gif);
            unlink(gif.c_str());
            if (one.empty()) {
                one = bytes;
                ASSERT_GT(one.size(), 1'000'000u) << "300 frames make a GIF of some megabytes";
            } else {
                EXPECT_TRUE(bytes == one) << jobs << " jobs wrote " << bytes.size()
                                          << " bytes against " << one.size() << " from one";
            }
        }
    }
}

TEST_F(capturing, ProgressLineCountsTheTimeLeftDownTo0AndFitsTheTerminal) {
    const struct {
        uint32_t done, total;
        double elapsed;
        int width; // the terminal's columns, 0 not known
        const char* line;
    } cases[] = {
        {500, 2000, 2.0, 0, "\r500 of 2000 frames, 250 a second, 6 s left\x1b[K"},
        {1000, 2000, 2.0, 80, "\r1000 of 2000 frames, 500 a second, 2 s left\x1b[K"},
        {2000, 2000, 4.0, 0, "\r2000 of 2000 frames, 500 a second, 0 s left\x1b[K"},
        // The longest figures fit.
        {1000000, 1000000, 0.001, 0,
         "\r1000000 of 1000000 frames, 1000000000 a second, 0 s left\x1b[K"},
        // Narrower terminals get shorter forms, never one reaching the last column, where it
        // would wrap: 43 characters need 44 columns.
        {1000, 2000, 2.0, 44, "\r1000 of 2000 frames, 500 a second, 2 s left\x1b[K"},
        {1000, 2000, 2.0, 43, "\r1000 of 2000, 2 s left\x1b[K"},
        {1000, 2000, 2.0, 23, "\r1000 of 2000, 2 s left\x1b[K"},
        {1000, 2000, 2.0, 22, "\r1000/2000 2s\x1b[K"},
        {1000, 2000, 2.0, 10, "\r1000/2000\x1b[K"},
        {1000, 2000, 2.0, 9, "\r50%\x1b[K"},
        {2000, 2000, 2.0, 5, "\r100%\x1b[K"},
        {2000, 2000, 2.0, 4, "\r\x1b[K"},
        {2000, 2000, 2.0, 1, "\r\x1b[K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        char text[96];
        const int n = capture::progresssink::format(text, c.done, c.total, c.elapsed, c.width);
        EXPECT_EQ(std::string(text, size_t(std::max(n, 0))), c.line);
    }
}

TEST_F(capturing, ProgressLineOnATerminalOnlyForLongWork) {
    // Each started from a terminal of its own, all at once. 2000 frames of GIF at 640x480 on one
    // core take 4 s or more: long enough for a line on any machine, were standard error that
    // terminal. 20 raw frames take milliseconds: far from the quarter second a line waits for,
    // even on a loaded machine.
    auto longrun = [&](const char* file, bool quiet) {
        std::vector<std::string> a = {"scorcher", "--frames", "2000", "--gif",
                                      dir + file, "--jobs",   "1"};
        if (quiet) a.push_back("--quiet");
        return a;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool onpty; // standard output and error on the terminal, else on pipes
        bool shows;
    } runs[] = {
        {"on a terminal", longrun("a.gif", false), true, true},
        {"on a pipe", longrun("b.gif", false), false, false},
        {"with --quiet", longrun("c.gif", true), true, false},
        {"short work", {"scorcher", "--frames", "20", "--raw", dir + "d.raw"}, true, false},
    };
    // The terminal's reader gets what a program wrote through a kernel worker, which on a loaded
    // machine may run well after the program has ended: the wipe is waited for.
    const std::string wipe = "\r\x1b[K";
    auto wiped = [&](fxtest::ptyrun& p) {
        auto last = [&] {
            return p.screen.size() >= 4 && p.screen.substr(p.screen.size() - 4) == wipe;
        };
        for (int k = 0; k < 250 && !last(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            p.read(std::chrono::milliseconds(0));
        }
        return last();
    };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<fxtest::ptyrun>> procs;
    for (const auto& r : runs) {
        fxtest::ptyoptions o;
        o.args = r.args;
        o.terminaldisplay = false;
        o.onpty = r.onpty;
        procs.push_back(std::make_unique<fxtest::ptyrun>(FXCAPTURE_BIN, o));
    }
    for (size_t k = 0; k < procs.size(); ++k) {
        SCOPED_TRACE(runs[k].name);
        fxtest::ptyrun& p = *procs[k];
        const int status = p.wait(std::chrono::seconds(120)).value_or(-1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (runs[k].shows) {
            EXPECT_TRUE(wiped(p)) << "the line is not cleared";
        }
        const std::string seen = runs[k].onpty ? p.screen : p.out + p.err;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        if (!runs[k].shows) {
            EXPECT_EQ(seen, "");
            continue;
        }
        const size_t lines = size_t(std::count(seen.begin(), seen.end(), '\r'));
        EXPECT_NE(seen.find(" of 2000 frames, "), std::string::npos) << seen;
        EXPECT_NE(seen.find(" a second, "), std::string::npos) << seen;
        EXPECT_NE(seen.find(" s left"), std::string::npos) << seen;
        EXPECT_GE(lines, 3u) << "redrawn as the work goes on";
        // Ten a second at most, and the final wipe.
        EXPECT_LE(double(lines), seconds * 10 + 2) << seen;
        EXPECT_EQ(seen.find('\n'), std::string::npos) << "more than one line";
    }

    // A signal that ends the run wipes the line too.
    fxtest::ptyoptions o;
    o.args = longrun("e.gif", false);
    o.terminaldisplay = false;
    o.onpty = true;
    fxtest::ptyrun p(FXCAPTURE_BIN, o);
    ASSERT_TRUE(p.until([&] { return p.screen.find(" s left") != std::string::npos; },
                        std::chrono::seconds(60)))
        << p.screen;
    p.signal(SIGTERM);
    const int status = p.wait(std::chrono::seconds(20)).value_or(-1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(wiped(p)) << "the line is left behind";
}

} // namespace
