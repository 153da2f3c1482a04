// System services on POSIX: local time, the buffer's memory, file descriptors 1 and 2, _exit.
#include "frame/posixhost.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/frame.h"

namespace frame {

clocktime posixhost::gettime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
            static_cast<uint8_t>(ts.tv_nsec / 10'000'000)};
}

uint8_t* posixhost::allocscreen() {
    if (nomemory) return nullptr;
    return static_cast<uint8_t*>(std::malloc(screensize));
}

void posixhost::freescreen(uint8_t* block) {
    std::free(block);
    if (breakonfree) raise(SIGINT);
}

long posixhost::writeout(const uint8_t* data, size_t n) {
    for (;;) {
        const ssize_t w = ::write(STDOUT_FILENO, data, n);
        if (w >= 0) return static_cast<long>(w);
        if (errno != EINTR || signalpending()) return -errno;
    }
}

bool posixhost::outischardev() {
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

bool posixhost::oututf8() {
    if (!isatty(STDOUT_FILENO)) return false;
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

void posixhost::writeerr(const std::string& line) {
    const std::string out = line + "\n";
    size_t off = 0;
    while (off < out.size()) {
        const ssize_t w = ::write(STDERR_FILENO, out.data() + off, out.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}

void posixhost::exit(int code) {
    ::_exit(code);
}

uint64_t retracegrid::next(uint64_t now) {
    constexpr unsigned __int128 num = 14'368'000'000u, den = 1007u;
    if (!started) {
        started = true;
        origin = now;
    }
    const unsigned __int128 elapsed = now - origin;
    // Smallest k with floor(k * num / den) > elapsed, that is k * num >= (elapsed + 1) * den.
    const unsigned __int128 k = ((elapsed + 1) * den + num - 1) / num;
    return origin + static_cast<uint64_t>(k * num / den);
}

uint64_t monotonicnow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

void sleepuntil(uint64_t deadline) {
    const timespec ts{static_cast<time_t>(deadline / 1'000'000'000u),
                      static_cast<long>(deadline % 1'000'000'000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        if (signalpending()) return;
    }
}

} // namespace frame
