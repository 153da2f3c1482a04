#include "capture/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

int progresssink::format(char* text, uint32_t done, uint32_t total, double elapsed, int width) {
    const double rate = elapsed > 0 ? done / elapsed : 0;
    const double left = rate > 0 ? (total - done) / rate : 0;
    const unsigned percent = total ? static_cast<unsigned>(uint64_t{done} * 100 / total) : 0;
    // Never into the last column: there a terminal wraps, and the next \r goes back only to the
    // new row.
    const int room = width > 0 ? width - 1 : 90;
    int n = 0;
    for (int form = 0; form < 5; ++form) {
        char* line = text + 1;
        const size_t size = 96 - 1 - 3; // the \r before, the erase after
        n = form == 0   ? std::snprintf(line, size, "%u of %u frames, %.0f a second, %.0f s left",
                                        done, total, rate, left)
            : form == 1 ? std::snprintf(line, size, "%u of %u, %.0f s left", done, total, left)
            : form == 2 ? std::snprintf(line, size, "%u/%u %.0fs", done, total, left)
            : form == 3 ? std::snprintf(line, size, "%u/%u", done, total)
                        : std::snprintf(line, size, "%u%%", percent);
        n = n < 0 ? 0 : std::min<int>(n, size - 1);
        if (n <= room) break;
        n = 0;
    }
    text[0] = '\r';
    std::memcpy(text + 1 + n, "\x1b[K", 3);
    return n + 4;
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
    const int width = platform::columns(fd);
    put(fd, text, static_cast<size_t>(format(text, done, total, elapsed, width)));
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
