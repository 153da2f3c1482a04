// Golden frames: the frame buffer after chosen frame steps of each effect, run through the shell
// on the headless display as the programs run, against the SHA-256 digests in the table below.
// Any change to what an effect draws shows here, at the step it first shows. On a mismatch the
// frame is written out (palette indices and a picture) and the test says where.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

struct golden {
    const char* name;
    const char* effect; // novaflux or scorcher
    const char* time;   // the time of day the program reads at start, HH:MM:SS.hh
    long steps;         // frame steps before the buffer is hashed
    const char* sha256; // of the 64000 bytes; "" for a row not generated yet
};

// NOVAFLUX seeds its stars from the time of day: 00:00:00.50, in the first second after
// midnight, makes a seed whose hour, minute and second parts are all 0.
// SCORCHER reads no clock; its rows fix one anyway, so a fire that came to depend on it would
// show here rather than as a flaky test. Written by scripts/golden.sh (FX_GOLDEN=update), never
// by hand: to add a row, add it with an empty digest and run that script.
// clang-format off
const golden table[] = {
    // table rows begin
    {"scorcher-first-step", "scorcher", "21:30:00.00", 1, "eeb8774366696da521b9e5b5951d6f40e3e6b8574cef93ad20c9e2be7dc79989"},
    {"scorcher-one-second", "scorcher", "21:30:00.00", 70, "de453dc379e8f21403cad8e2d3809595c00e16019ea7373972a301fc94798c83"},
    {"scorcher-both-walls", "scorcher", "12:34:56.78", 400, "e208974d08348caa3be42da4c92de6e8656b7ec67611cf31f4e351b1c5dd72d3"},
    {"scorcher-1000", "scorcher", "00:00:00.50", 1000, "996f468042e1c3c7ca779db783009d5b32972827453b272f073a5ce98b90cec3"},
    {"novaflux-evening-first-step", "novaflux", "21:30:00.00", 1, "086c43a35ed39377ea5b94db87a7162e5404b11a3d0a03c3439814d0b79885e2"},
    {"novaflux-evening-one-second", "novaflux", "21:30:00.00", 70, "2eada747c5a399a95ae8644169fb53a6e065609389a98ce613c07c41bd6649e1"},
    {"novaflux-evening-1000", "novaflux", "21:30:00.00", 1000, "5656a303273f748fe37a84fe43df4ef2a44d2b9b90d24e7419cde71fd27a0083"},
    {"novaflux-midnight-first-step", "novaflux", "00:00:00.50", 1, "c21864da367aad8338d256aea779df9c0b01754c4b2e71ffdcd41f169c42467a"},
    {"novaflux-midnight-one-second", "novaflux", "00:00:00.50", 70, "3aef1a076b520694f833a268e24148604aecae444d9732d37e1b7b81af1daf15"},
    {"novaflux-midnight-1000", "novaflux", "00:00:00.50", 1000, "63b2efc68d15b1f85e0a89480878f2f5ce36743a03dfedda6929b1f6d8ef8d57"},
    {"novaflux-noon-first-step", "novaflux", "12:34:56.78", 1, "5969660447bc1e681b3b8e6dfa0465c17a195c285a7bbc5a108424461572c9a5"},
    {"novaflux-noon-one-second", "novaflux", "12:34:56.78", 70, "e24ff1bd06e9be5610a659193cc44eecd85b5ec998d7ba2f032a72873b73eb67"},
    {"novaflux-noon-1000", "novaflux", "12:34:56.78", 1000, "4534e3c65a528f9eafad8c5d42450014eacd9dc54ff9265d26bfc787389e3144"},
    // table rows end
};
// clang-format on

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
    if (std::sscanf(g.time, "%2u:%2u:%2u.%2u", &h, &m, &s, &hs) != 4) return r;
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

// The table's rows as the source holds them, with the digests given.
std::string rows(const std::vector<std::string>& digests) {
    std::ostringstream o;
    for (size_t k = 0; k < std::size(table); ++k) {
        const golden& g = table[k];
        o << "    {\"" << g.name << "\", \"" << g.effect << "\", \"" << g.time << "\", " << g.steps
          << ", \"" << digests[k] << "\"},\n";
    }
    return o.str();
}

// Puts the rows between the markers of this file's table; false if the markers are not found.
bool rewrite(const std::string& path, const std::string& body) {
    const std::string text = fxtest::slurp(path);
    const std::string begin = "    // table rows begin\n", end = "    // table rows end\n";
    const size_t a = text.find(begin), b = text.find(end);
    if (a == std::string::npos || b == std::string::npos || b < a) return false;
    const std::string out = text.substr(0, a + begin.size()) + body + text.substr(b);
    std::ofstream(path, std::ios::binary) << out;
    return true;
}

TEST(golden, EachRowsFrameHasItsDigest) {
    const char* mode = std::getenv("FX_GOLDEN");
    const bool update = mode && std::string(mode) == "update";
    std::vector<std::string> digests;
    for (const golden& g : table) {
        SCOPED_TRACE(g.name);
        const drawn r = draw(g);
        ASSERT_TRUE(r.ok) << "the run did not reach step " << g.steps << " and end by Esc";
        digests.push_back(sha256(r.frame.data(), r.frame.size()));
        if (update || digests.back() == g.sha256) continue;
        ADD_FAILURE() << g.effect << " at " << g.time << " after " << g.steps << " steps: digest "
                      << digests.back() << ", the table has '" << g.sha256 << "'; the frame is in "
                      << keep(g, r)
                      << ".raw and .ppm (scripts/golden.sh writes the table again when the "
                         "change is meant)";
    }
    if (update) {
        ASSERT_TRUE(rewrite(FX_GOLDEN_SOURCE, rows(digests))) << "no table in " FX_GOLDEN_SOURCE;
        std::printf("wrote %zu rows into %s\n", digests.size(), FX_GOLDEN_SOURCE);
    }
}

} // namespace
