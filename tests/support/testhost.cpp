/*
 * Records each step the shell asks of the host in log, while the headless and POSIX halves do the
 * work. note can also fire a test's action at a named step, and run turns the thrown exit back
 * into a code.
 */
#include "testhost.h"

#include <cerrno>
#include <cstdlib>

namespace fxtest {

void testhost::note(std::string what) {
    // Logged first, so the action finds its own step already in log. It runs at every step of that
    // name, not just the first.
    log.push_back(what);
    if (action && what == at) action();
}

void testhost::setmode(uint16_t m) {
    headless::setmode(m);
    note(m == frame::graphicsmode ? "mode 13" : "mode 3");
}

void testhost::setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    headless::setrgb(index, red, green, blue);
    note("rgb " + std::to_string(index));
}

void testhost::waitretrace() {
    headless::waitretrace();
    note("wait");
}

void testhost::showscreen(const uint8_t* frame) {
    headless::showscreen(frame);
    // A copy, since the caller may draw the next frame in the same buffer.
    frames.emplace_back(frame, frame + frame::screensize);
    note("show");
}

uint8_t testhost::keyport() {
    const uint8_t k = headless::keyport();
    note("poll");
    return k;
}

uint8_t* testhost::allocscreen() {
    note("alloc");
    if (nomemory) return nullptr;
    return posixsystem::allocscreen();
}

void testhost::freescreen(uint8_t* block) {
    note("free");
    posixsystem::freescreen(block);
}

long testhost::writeout(const uint8_t* data, size_t n) {
    note("write");
    // With room 10 and 8 bytes held, a write of 5 takes 2 and returns 2; the next one fails with
    // failerrno, or returns 0 if that is unset. room must not be set below what out already holds,
    // or the subtraction wraps.
    if (out.size() >= room && failerrno) return -failerrno;
    const size_t take = std::min(n, room - out.size());
    out.append(reinterpret_cast<const char*>(data), take);
    return static_cast<long>(take);
}

int run(const frame::effectdef& fx, testhost& h) {
    try {
        frame::runeffect(fx, h, h);
    } catch (const hostexit& e) {
        // An error exit ends a real process without freeing; here the test goes on.
        if (frame::vscreen) {
            // Freed directly rather than through freescreen, which would add a "free" to log that
            // the effect never asked for.
            std::free(frame::vscreen);
            frame::vscreen = nullptr;
        }
        return e.code;
    }
}

} // namespace fxtest
