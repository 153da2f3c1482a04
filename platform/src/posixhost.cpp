// System services on POSIX: local time, the buffer's memory, file descriptors 1 and 2, the
// signal flags the shell's rules read, _exit.
#include "platform/posixhost.h"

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

namespace {

volatile sig_atomic_t gotbreak = 0;
volatile sig_atomic_t gotend = 0; // the number of a SIGTERM or SIGHUP
volatile sig_atomic_t breakcounts = 1;

void onsignal(int sig) {
    if (sig == SIGINT)
        gotbreak = 1;
    else
        gotend = sig;
}

bool pending() {
    return gotend != 0 || (gotbreak != 0 && breakcounts != 0);
}

} // namespace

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
        if (errno != EINTR || pending()) return -errno;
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

void posixhost::catchsignals() {
    gotbreak = 0;
    gotend = 0;
    breakcounts = 1;
    struct sigaction sa {};
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked sleep or write must come back to look
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A mask inherited across exec would hold these back for the whole run; one already pending
    // is delivered here, so it counts as arriving during start-up.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    // A closed pipe or a file size limit is a write error to report, not a death.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int posixhost::endrequest() {
    return gotend;
}

bool posixhost::takebreak() {
    const bool got = gotbreak != 0;
    gotbreak = 0;
    return got;
}

void posixhost::breakscount(bool yes) {
    breakcounts = yes;
}

bool posixhost::signalpending() {
    return pending();
}

void posixhost::diebysignal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    ::_exit(128 + sig);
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
        if (pending()) return;
    }
}

} // namespace frame
