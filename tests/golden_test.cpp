// Golden frames: the frame buffer after chosen frame steps of each effect, run through the shell
// on the headless display as the programs run, against the SHA-256 digests of the table in
// golden_frames.txt. Any change to what an effect draws shows here. On a mismatch the frame is
// written out (palette indices and a picture) and the test says where.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "files.h"
#include "frame/dac.h"
#include "frame/frame.h"
#include "frame/keys.h"
#include "frame/random.h"
#include "frame/shell.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"
#include "testhost.h"

namespace {

// A row of the table: the frame buffer after `steps` frame steps of `effect` (novaflux or
// scorcher) started with the clock at `time` (HH:MM:SS.hh) has the SHA-256 `sha256`.
struct golden {
    std::string name, effect, time;
    long steps = 0;
    std::string sha256;
};

// The table's lines; a row is parsed into g, a comment or blank line leaves it empty.
struct line {
    std::string text;
    std::optional<golden> g;
};

std::vector<line> readtable(const std::string& path) {
    std::vector<line> lines;
    std::istringstream in(fxtest::slurp(path));
    for (std::string text; std::getline(in, text);) {
        line l{text, std::nullopt};
        if (!text.empty() && text[0] != '#') {
            golden g;
            std::istringstream row(text);
            if (row >> g.name >> g.effect >> g.time >> g.steps >> g.sha256) l.g = g;
        }
        lines.push_back(l);
    }
    return lines;
}

// A row as the table holds it, columns aligned.
std::string formatrow(const golden& g) {
    char text[200];
    std::snprintf(text, sizeof text, "%-29s %-9s %-11s %5ld  %s", g.name.c_str(), g.effect.c_str(),
                  g.time.c_str(), g.steps, g.sha256.c_str());
    return text;
}

std::string sha256(const uint8_t* data, size_t n) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr)) return "no digest";
    std::string hex;
    char two[3];
    for (unsigned k = 0; k < len; ++k) {
        std::snprintf(two, sizeof two, "%02x", md[k]);
        hex += two;
    }
    return hex;
}

// The buffer as the wrapped frame step left it at the chosen step.
struct capture {
    frame::hook next = nullptr;
    long step = 0, at = 0;
    std::array<uint8_t, frame::screensize> frame{};
};
capture taken;

void steptaking() {
    taken.next();
    if (++taken.step == taken.at)
        std::copy(frame::vscreen, frame::vscreen + frame::screensize, taken.frame.begin());
}

struct drawn {
    bool ok = false;
    std::array<uint8_t, frame::screensize> frame{};
    frame::rawpalette palette{};
};

// Runs the row's program as a fresh process would (RandSeed 0, the clock fixed at its time)
// until Esc at the poll after its last step.
drawn draw(const golden& g) {
    drawn r;
    frame::clocktime t{};
    unsigned h, m, s, hs;
    if (std::sscanf(g.time.c_str(), "%2u:%2u:%2u.%2u", &h, &m, &s, &hs) != 4) return r;
    t = {uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(hs)};
    frame::effectdef fx =
        std::string(g.effect) == "novaflux" ? novaflux::effect() : scorcher::effect();
    taken = {fx.nextframe, 0, g.steps, {}};
    fx.nextframe = steptaking;
    fxtest::quiethost host({{static_cast<uint64_t>(g.steps) + 1, frame::keys::esccode}});
    host.settime(t);
    frame::RandSeed = 0;
    try {
        frame::runeffect(fx, host, host);
    } catch (const fxtest::hostexit& e) {
        r.ok = e.code == 0 && taken.step == g.steps;
    }
    r.frame = taken.frame;
    r.palette = host.palette();
    return r;
}

// Writes the frame as raw palette indices (as fxcapture --raw writes a step) and as a PPM in the
// DAC's colours; the path without its extension.
std::string keep(const golden& g, const drawn& r) {
    std::filesystem::create_directories(FX_GOLDEN_OUT);
    const std::string base = std::string(FX_GOLDEN_OUT) + "/" + g.name;
    std::ofstream(base + ".raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.frame.data()), frame::screensize);
    std::ofstream ppm(base + ".ppm", std::ios::binary);
    ppm << "P6\n320 200\n255\n";
    for (uint8_t i : r.frame) {
        const frame::rgb c = frame::dacrgb(r.palette[i]);
        ppm << c.r << c.g << c.b;
    }
    return base;
}

TEST(golden, EachRowsFrameHasItsDigest) {
    const char* mode = std::getenv("FX_GOLDEN");
    const bool update = mode && std::string(mode) == "update";
    std::vector<line> lines = readtable(FX_GOLDEN_TABLE);
    int rows = 0;
    for (line& l : lines) {
        if (!l.g) {
            EXPECT_TRUE(l.text.empty() || l.text[0] == '#') << "not a row: " << l.text;
            continue;
        }
        golden& g = *l.g;
        SCOPED_TRACE(g.name);
        ++rows;
        const drawn r = draw(g);
        ASSERT_TRUE(r.ok) << "the run did not reach step " << g.steps << " and end by Esc";
        const std::string digest = sha256(r.frame.data(), r.frame.size());
        if (update) {
            g.sha256 = digest;
            l.text = formatrow(g);
        } else if (digest != g.sha256) {
            ADD_FAILURE() << g.effect << " at " << g.time << " after " << g.steps
                          << " steps: digest " << digest << ", the table has " << g.sha256
                          << "; the frame is in " << keep(g, r)
                          << ".raw and .ppm (scripts/golden.sh writes the table again when the "
                             "change is meant)";
        }
    }
    EXPECT_GT(rows, 0) << "no rows in " FX_GOLDEN_TABLE;
    if (update) {
        std::ofstream out(FX_GOLDEN_TABLE, std::ios::binary);
        for (const line& l : lines)
            out << l.text << "\n";
        ASSERT_TRUE(out.flush()) << "cannot write " FX_GOLDEN_TABLE;
        std::printf("wrote %d rows into %s\n", rows, FX_GOLDEN_TABLE);
    }
}

} // namespace
