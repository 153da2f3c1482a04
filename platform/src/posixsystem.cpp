// System services on POSIX: local time, the buffer's memory, file descriptors 1 and 2, the
// signal flags the shell's rules read, _exit.
#include "platform/posixsystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "frame/frame.h"
#include "frame/host.h"

namespace platform {

namespace {

volatile sig_atomic_t gotbreak = 0;
volatile sig_atomic_t gotend = 0;  // the number of a fatal signal other than SIGINT
volatile sig_atomic_t gotstop = 0; // the number of a SIGTSTP, SIGTTIN or SIGTTOU
volatile sig_atomic_t gotcont = 0;
volatile sig_atomic_t breakcounts = 1;
bool outclosed = false;

void onsignal(int sig) {
    if (sig == SIGINT)
        gotbreak = 1;
    else
        gotend = sig;
}

void onstop(int sig) {
    gotstop = sig;
}

void oncont(int) {
    gotcont = 1;
}

// What a crash handler puts back: prepared while a terminal is taken over, read in the handler.
struct {
    volatile sig_atomic_t armed = 0;
    int fd = -1;
    termios settings{};
    char bytes[128]{};
    size_t n = 0;
    char cutfirst[32]{};
    size_t ncut = 0;
    const std::span<const uint8_t>* unsent = nullptr;
} rescue;

// How long a crash waits for a terminal that is behind to take the restoring bytes.
constexpr long crashwaitms = 500;

long msnow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// All n bytes to fd, which may be non-blocking, until the deadline; async-signal-safe.
bool putby(int fd, const char* p, size_t n, long deadline) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        const long left = deadline - msnow();
        if (w == 0 || errno != EAGAIN || left <= 0) return false;
        pollfd pf{fd, POLLOUT, 0};
        if (poll(&pf, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
    return true;
}

// Reads and drops what the terminal sends until it is quiet for a moment or the deadline passes;
// async-signal-safe.
void drainanswers(int fd, long deadline) {
    constexpr long quietms = 40;
    char sink[256];
    for (;;) {
        const long left = deadline - msnow();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left < quietms ? left : quietms)) <= 0) break;
        if (::read(fd, sink, sizeof sink) <= 0) break;
    }
    tcflush(fd, TCIFLUSH);
}

void oncrash(int sig) {
    if (rescue.armed) {
        const int saved = errno;
        const long deadline = msnow() + crashwaitms;
        // The terminal got a frame only in part: end the sequence it was cut in first.
        if (rescue.unsent && !rescue.unsent->empty())
            putby(rescue.fd, rescue.cutfirst, rescue.ncut, deadline);
        putby(rescue.fd, rescue.bytes, rescue.n, deadline);
        // Still raw, so an answer the terminal was sending (to a status request, say) is not
        // echoed into the shell: taken until the line is quiet, then the settings put back.
        drainanswers(rescue.fd, deadline);
        tcsetattr(rescue.fd, TCSANOW, &rescue.settings);
        errno = saved;
    }
    // Blocked while the handler runs: delivered, by its default action, as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void unblock(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool pending() {
    return gotend != 0 || (gotbreak != 0 && breakcounts != 0);
}

// 0: not asked yet, 1: ignored at start, 2: not ignored.
int8_t startstate[NSIG];

} // namespace

std::span<const int> fatalsignals() {
    static const std::vector<int> all = [] {
        std::vector<int> v = {
            SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
            SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
            SIGSTKFLT,
#endif
#ifdef SIGPWR
            SIGPWR,
#endif
        };
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
            v.push_back(s);
        return v;
    }();
    return all;
}

bool crashsignal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
           sig == SIGTRAP || sig == SIGSYS;
}

bool ignoredatstart(int sig) {
    if (sig <= 0 || sig >= NSIG) return false;
    if (startstate[sig] == 0) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        startstate[sig] = old.sa_handler == SIG_IGN ? 1 : 2;
    }
    return startstate[sig] == 1;
}

void catchsignal(int sig, void (*handler)(int)) {
    if (ignoredatstart(sig)) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask); // one handler at a time: the crash restore reads plain storage
    sa.sa_flags = 0;         // no SA_RESTART: a blocked sleep or write must come back to look
    sigaction(sig, &sa, nullptr);
    unblock(sig);
}

void reservestdfds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Opened lowest-first, so it lands on the closed descriptor.
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd && got >= 0) ::close(got);
        if (fd == STDOUT_FILENO) outclosed = true;
    }
}

bool stdoutclosed() {
    return outclosed;
}

void preparecrashrestore(int fd, const termios& settings, std::string_view bytes,
                         const std::span<const uint8_t>* unsent, std::string_view cutfirst) {
    rescue.armed = 0;
    rescue.fd = fd;
    rescue.settings = settings;
    rescue.n = std::min(bytes.size(), sizeof rescue.bytes);
    std::memcpy(rescue.bytes, bytes.data(), rescue.n);
    rescue.ncut = std::min(cutfirst.size(), sizeof rescue.cutfirst);
    std::memcpy(rescue.cutfirst, cutfirst.data(), rescue.ncut);
    rescue.unsent = unsent;
    rescue.armed = 1;
}

void dropcrashrestore() {
    rescue.armed = 0;
}

bool utf8terminal() {
    static const bool utf8 = [] {
        // Asked of a locale object of its own, so the process's locale stays "C".
        if (locale_t l = newlocale(LC_CTYPE_MASK, "", locale_t{})) {
            const std::string_view set = nl_langinfo_l(CODESET, l);
            const bool plain = set == "ANSI_X3.4-1968"; // the C and POSIX locales
            const bool yes = plain || set == "UTF-8";
            freelocale(l);
            return yes;
        }
        // Not installed: the name decides, as the terminal was set up from the same name.
        const char* name = nullptr;
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
            if (const char* v = std::getenv(var); v && *v) {
                name = v;
                break;
            }
        std::string lower = name ? name : "";
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }();
    return utf8;
}

frame::clocktime posixsystem::gettime() {
    if (fixedtime) return *fixedtime;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
            static_cast<uint8_t>(ts.tv_nsec / 10'000'000)};
}

void posixsystem::raisebreak() {
    raise(SIGINT);
}

long posixsystem::writeout(const uint8_t* data, size_t n) {
    if (outclosed) return -EBADF;
    if (termonwrite) {
        termonwrite = false;
        raise(SIGTERM);
    }
    for (;;) {
        // Signals held back from the look at the flags until the wait for room, which lets them
        // in atomically: one arriving in between cannot leave a write blocked unseen. The write
        // itself then fits in the room the wait found (the shell writes at most 128 bytes).
        sigset_t all, old;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
        if (gotstop || gotcont) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            jobcontrol();
            continue;
        }
        if (pending()) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return -EINTR;
        }
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        const int ready = ppoll(&p, 1, nullptr, &old);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t w = ::write(STDOUT_FILENO, data, n);
        if (w >= 0) return static_cast<long>(w);
        if (errno != EINTR) return -errno;
    }
}

bool posixsystem::outischardev() {
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

bool posixsystem::oututf8() {
    return isatty(STDOUT_FILENO) && utf8terminal();
}

bool posixsystem::outascii() {
    return isatty(STDOUT_FILENO) && !utf8terminal();
}

void posixsystem::writeerr(const std::string& line) {
    const std::string out = line + "\n";
    size_t off = 0;
    while (off < out.size()) {
        const ssize_t w = ::write(STDERR_FILENO, out.data() + off, out.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}

void posixsystem::catchsignals() {
    gotbreak = 0;
    gotend = 0;
    gotstop = 0;
    gotcont = 0;
    breakcounts = 1;
    for (int sig : fatalsignals())
        catchsignal(sig, crashsignal(sig) ? oncrash : onsignal);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
        catchsignal(sig, onstop);
    catchsignal(SIGCONT, oncont);
    // A closed pipe or a file size limit is a write error to report, not a death.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int posixsystem::endrequest() {
    jobcontrol();
    return gotend;
}

bool posixsystem::takebreak() {
    const bool got = gotbreak != 0;
    gotbreak = 0;
    return got;
}

void posixsystem::breakscount(bool yes) {
    breakcounts = yes;
}

bool posixsystem::signalpending() {
    return pending();
}

bool stoprequested() {
    return gotstop != 0;
}

void jobcontrol() {
    while (gotstop || gotcont) {
        if (const int sig = gotstop) {
            frame::screen().beforestop();
            // Stopped by the signal's own default action, so the shell sees the job stopped by
            // it; an orphaned process group discards it and the run goes on.
            struct sigaction dfl {
            }, old{};
            dfl.sa_handler = SIG_DFL;
            sigaction(sig, &dfl, &old);
            gotstop = 0;
            unblock(sig);
            raise(sig);
            sigaction(sig, &old, nullptr);
        }
        gotcont = 0;
        // May find the terminal not ours (continued in the background): a new stop is then
        // pending and the loop stops again.
        frame::screen().aftercontinue();
    }
}

void posixsystem::diebysignal(int sig) {
    signal(sig, SIG_DFL);
    unblock(sig);
    raise(sig);
    ::_exit(128 + sig);
}

void posixsystem::exit(int code) {
    ::_exit(code);
}

posixsystem& posix() {
    static posixsystem system;
    return system;
}

basesystem& native() {
    return posix();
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

quietstderr::quietstderr() : kept(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
}

quietstderr::~quietstderr() {
    if (kept < 0) return;
    dup2(kept, STDERR_FILENO);
    ::close(kept);
}

} // namespace platform
