// Long runs of both effects through the shell on the headless display, FX_SOAK_STEPS frame steps
// each (a million for the full soak; the build sets the default): the effects' invariants are
// checked after every step, and the process's own resident memory must stay flat once warmed up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "frame/shell.h"
#include "novaflux/effect.h"
#include "novaflux/glow.h"
#include "novaflux/stars.h"
#include "platform/headless.h"
#include "scorcher/effect.h"
#include "testhost.h"

namespace {

// A broken invariant, thrown out of the frame step and the shell.
struct broken {
    long step;
    std::string what;
};

long soaksteps() {
    const char* v = std::getenv("FX_SOAK_STEPS");
    return v && *v ? std::strtol(v, nullptr, 10) : FX_SOAK_STEPS_DEFAULT;
}

// Resident memory that is the process's own (not pages of mapped files), in bytes, read without
// allocating: what a leak makes grow.
long anonbytes() {
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0) return -1;
    char buf[128] = {};
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    long size = 0, resident = 0, shared = 0;
    if (n <= 0 || std::sscanf(buf, "%ld %ld %ld", &size, &resident, &shared) != 3) return -1;
    return (resident - shared) * sysconf(_SC_PAGESIZE);
}

// Memory is sampled from the warm-up step on: by then every page the run needs is touched.
constexpr long warmup = 1000, sampleevery = 1 << 14;
// Well under what one byte leaked per step would add over 100 000 steps.
constexpr long slackbytes = 64 * 1024;

struct soakstate {
    long step = 0;
    long atwarmup = -1, peak = -1;
    void (*check)(long step) = nullptr;
    frame::hook next = nullptr;
};
soakstate soak;

void checkedstep() {
    ++soak.step;
    soak.next();
    soak.check(soak.step);
    // The first read faults in the code it runs; the second is the baseline.
    if (soak.step == warmup - 1) anonbytes();
    if (soak.step == warmup) soak.atwarmup = soak.peak = anonbytes();
    if (soak.step > warmup && soak.step % sampleevery == 0)
        soak.peak = std::max(soak.peak, anonbytes());
}

uint8_t at(int c, int r) {
    return frame::vscreen[r * frame::cols + c];
}

// The largest byte of the buffer; a plain loop the compiler vectorizes.
uint8_t largest() {
    uint8_t m = 0;
    for (int k = 0; k < frame::screensize; ++k)
        m = std::max(m, frame::vscreen[k]);
    return m;
}

void checkfire(long step) {
    if (const uint8_t m = largest(); m > 63)
        throw broken{step, "a byte is " + std::to_string(m) + ", above 63"};
    for (int r = 0; r < frame::rows; ++r) {
        if (at(317, r) != at(318, r))
            throw broken{step, "columns 317 and 318 differ in row " + std::to_string(r)};
        uint8_t lit = at(319, r);
        for (int c = 99; c <= 218; ++c)
            lit |= at(c, r);
        if (lit)
            throw broken{step, "the dark band or column 319 is lit in row " + std::to_string(r)};
    }
    uint8_t lit = 0;
    for (int c = 0; c < frame::cols; ++c)
        lit |= at(c, 0) | at(c, 199);
    if (lit) throw broken{step, "row 0 or 199 is lit"};
}

// NOVAFLUX's frame step spelt out from its parts, so each star's drawn position is seen.
void starstep() {
    for (uint8_t n = 1; n <= novaflux::max; ++n) {
        novaflux::movestar(n);
        using novaflux::x2, novaflux::y2, novaflux::z;
        if (x2 < 0 || x2 > 319 || y2 < 7 || y2 > 192)
            throw broken{soak.step, "star " + std::to_string(n) + " drawn at " +
                                        std::to_string(x2) + ", " + std::to_string(y2)};
        // The depth the next step divides by.
        if (z[n] < 512 || z[n] > 32256 || z[n] % 128 != 0)
            throw broken{soak.step,
                         "star " + std::to_string(n) + " has depth " + std::to_string(z[n])};
    }
    novaflux::interpol();
}

void checkstars(long step) {
    if (const uint8_t m = largest(); m > 64)
        throw broken{step, "a byte is " + std::to_string(m) + ", above 64"};
}

void soakrun(frame::effectdef fx, frame::hook next, void (*check)(long)) {
    const long steps = soaksteps();
    ASSERT_GT(steps, warmup) << "FX_SOAK_STEPS must exceed the warm-up of " << warmup;
    soak = soakstate{};
    soak.next = next;
    soak.check = check;
    fx.nextframe = checkedstep;
    // Esc at the poll after the last step.
    fxtest::quiethost h({{static_cast<uint64_t>(steps) + 1, 0x01}});
    const auto start = std::chrono::steady_clock::now();
    int code = -1;
    try {
        frame::runeffect(fx, h, h);
    } catch (const fxtest::hostexit& e) {
        code = e.code;
    } catch (const broken& b) {
        FAIL() << "after frame step " << b.step << ": " << b.what;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(soak.step, steps);
    EXPECT_EQ(h.shown(), static_cast<uint64_t>(steps));
    ASSERT_GT(soak.atwarmup, 0) << "memory use unreadable";
    EXPECT_LE(soak.peak - soak.atwarmup, slackbytes)
        << "memory grew from " << soak.atwarmup << " to " << soak.peak << " bytes";
    std::printf(
        "%.*s: %ld frame steps in %.1f s (%.1f us each), own memory %ld KB, peak growth %ld "
        "bytes\n",
        static_cast<int>(fx.title.size()), fx.title.data(), steps, took.count(),
        took.count() * 1e6 / static_cast<double>(steps), soak.atwarmup / 1024,
        soak.peak - soak.atwarmup);
}

TEST(soak, ScorcherKeepsItsInvariantsAndItsMemory) {
    const auto fx = scorcher::effect();
    ASSERT_NE(fx.nextframe, nullptr);
    soakrun(fx, fx.nextframe, checkfire);
}

TEST(soak, NovafluxKeepsItsInvariantsAndItsMemory) {
    soakrun(novaflux::effect(), starstep, checkstars);
}

} // namespace
