#include "capture/progress.h"

#include <cstdio>

#include "platform/files.h"

namespace capture {

namespace {

// A progress line is not worth failing a capture for: a failed write is dropped.
void put(platform::handle to, const char* text, size_t n) {
    platform::writeall(to, text, n);
}

constexpr char wipe[] = "\r\x1b[K";

} // namespace

progresssink::progresssink(platform::handle f, uint32_t n)
    : fd(f), total(n), started(clock::now()) {}

progresssink::~progresssink() {
    clear();
}

int progresssink::format(char* text, uint32_t done, uint32_t total, double elapsed) {
    const double rate = elapsed > 0 ? done / elapsed : 0;
    const double left = rate > 0 ? (total - done) / rate : 0;
    const int n = std::snprintf(text, 96, "\r%u of %u frames, %.0f a second, %.0f s left\x1b[K",
                                done, total, rate, left);
    return n < 0 ? 0 : n < 96 ? n : 95;
}

bool progresssink::take(const uint8_t*, const frame::rawpalette&) {
    ++done;
    const clock::time_point now = clock::now();
    if (shown && now - drawn < std::chrono::milliseconds(100)) return true;
    const double elapsed = std::chrono::duration<double>(now - started).count();
    // Short work shows nothing: wait a quarter of a second, then only if the whole run will
    // take a second or more.
    if (!shown && (elapsed < 0.25 || elapsed * total / done < 1.0)) return true;
    // Armed before the first line shows, so a signal never leaves one behind.
    if (!shown) platform::sayonsignal(fd, wipe);
    char text[96];
    put(fd, text, static_cast<size_t>(format(text, done, total, elapsed)));
    shown = true;
    drawn = now;
    return true;
}

bool progresssink::finish(const uint8_t*, const frame::rawpalette&) {
    clear();
    return true;
}

void progresssink::clear() {
    if (!shown) return;
    platform::sayonsignal(platform::handle::none, "");
    put(fd, wipe, sizeof wipe - 1);
    shown = false;
}

} // namespace capture
