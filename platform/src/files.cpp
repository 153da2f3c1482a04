// Output files on POSIX: descriptors as handles, the temporary file beside its target renamed
// over it, owners and modes carried over, and the signal handler that removes what is left.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/posixsystem.h"

namespace platform {

namespace {

int fdof(handle h) {
    return static_cast<int>(h);
}

handle handleof(int fd) {
    return fd < 0 ? handle::none : static_cast<handle>(fd);
}

std::error_code lasterror() {
    return {errno, std::system_category()};
}

std::error_code errorof(int err) {
    return {err, std::system_category()};
}

// Temporary files a signal handler may have to remove, as a directory descriptor and a name in
// it; plain storage so the handler can read it.
constexpr int slots = 8;
struct slot {
    int dir;
    char name[NAME_MAX + 1];
};
slot tempnames[slots];
volatile sig_atomic_t inuse[slots];

// What the handler writes first.
struct {
    volatile sig_atomic_t fd = -1;
    char bytes[16]{};
    size_t n = 0;
} lastwords;

void enlist(int dir, const std::string& name) {
    if (name.size() >= sizeof tempnames[0].name) return;
    for (int k = 0; k < slots; ++k)
        if (!inuse[k]) {
            tempnames[k].dir = dir;
            std::memcpy(tempnames[k].name, name.c_str(), name.size() + 1);
            inuse[k] = 1;
            return;
        }
}

void delist(int dir, const std::string& name) {
    for (int k = 0; k < slots; ++k)
        if (inuse[k] && tempnames[k].dir == dir && name == tempnames[k].name) inuse[k] = 0;
}

void oncleanup(int sig) {
    if (lastwords.fd >= 0) {
        [[maybe_unused]] const ssize_t w = ::write(lastwords.fd, lastwords.bytes, lastwords.n);
    }
    for (int k = 0; k < slots; ++k)
        if (inuse[k]) unlinkat(tempnames[k].dir, tempnames[k].name, 0);
    // Blocked while the handler runs: delivered by its default action as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

mode_t filemode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file path names once its symbolic links are followed (a link to a link, a relative link
// from the link's own directory, a link to a file not there yet); 0 or an errno.
int followlinks(const std::string& path, std::string& real) {
    real = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = readlink(real.c_str(), to.data(), to.size());
        if (n < 0) return errno;
        to.resize(static_cast<size_t>(n));
        const size_t slash = real.rfind('/');
        real = to[0] == '/' || slash == std::string::npos ? to : real.substr(0, slash + 1) + to;
    }
    return ELOOP;
}

// Six letters for a temporary name, different in every call and every process.
std::string randomletters() {
    static uint64_t state = 0;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    state = state * 6364136223846793005u + 1442695040888963407u +
            (static_cast<uint64_t>(getpid()) << 32) + static_cast<uint64_t>(ts.tv_nsec);
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    uint64_t v = state ^ (state >> 29);
    for (int k = 0; k < 6; ++k, v /= 62)
        s += letters[v % 62];
    return s;
}

} // namespace

handle outhandle() {
    return handleof(STDOUT_FILENO);
}

handle errhandle() {
    return handleof(STDERR_FILENO);
}

bool isterminal(handle h) {
    return isatty(fdof(h)) == 1;
}

int columns(handle h) {
    winsize ws{};
    return ioctl(fdof(h), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

std::error_code writeall(handle h, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fdof(h), p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? lasterror() : errorof(EIO);
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void cleanuponsignal() {
    for (int sig : fatalsignals())
        catchsignal(sig, oncleanup);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void sayonsignal(handle h, std::string_view bytes) {
    lastwords.fd = -1;
    lastwords.n = std::min(bytes.size(), sizeof lastwords.bytes);
    std::memcpy(lastwords.bytes, bytes.data(), lastwords.n);
    lastwords.fd = fdof(h);
}

bool sameplace(const std::string& a, const std::string& b) {
    // A place is the file's identity when it exists, else its directory's and its name.
    auto place = [](const std::string& path, dev_t& dev, ino_t& ino, std::string& name) {
        std::string real;
        if (followlinks(path, real) != 0) return false;
        struct stat st {};
        name.clear();
        if (stat(real.c_str(), &st) != 0) {
            const size_t slash = real.rfind('/');
            name = slash == std::string::npos ? real : real.substr(slash + 1);
            const std::string dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
            if (stat(dir.c_str(), &st) != 0) return false;
        }
        dev = st.st_dev;
        ino = st.st_ino;
        return true;
    };
    if (a == b) return true;
    dev_t da = 0, db = 0;
    ino_t ia = 0, ib = 0;
    std::string na, nb;
    return place(a, da, ia, na) && place(b, db, ib, nb) && da == db && ia == ib && na == nb;
}

outputfile::~outputfile() {
    discard();
    if (dir != handle::none) ::close(fdof(dir));
}

std::error_code outputfile::openstdout() {
    // Reserved on /dev/null at start: writes there would vanish without a word.
    if (stdoutclosed()) return errorof(EBADF);
    file = outhandle();
    borrowed = true;
    return {};
}

std::error_code outputfile::open(const std::string& path, const char*& doing) {
    doing = "open";
    std::string real;
    if (const int e = followlinks(path, real)) return errorof(e);
    struct stat st {};
    const bool exists = stat(real.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        doing = "create";
        return errorof(EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        file = handleof(::open(real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        return isopen() ? std::error_code() : lasterror();
    }
    if (exists) {
        // Replaced only when it may be written, as any writer would decide.
        const int probe = ::open(real.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return lasterror();
        ::close(probe);
    }
    doing = "create";
    const size_t slash = real.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : real.substr(0, slash + 1);
    base = slash == std::string::npos ? real : real.substr(slash + 1);
    const int dirfd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return lasterror();
    dir = handleof(dirfd);
    // ".NAME.XXXXXX", NAME cut short where the whole would not fit in a directory entry.
    long namemax = fpathconf(dirfd, _PC_NAME_MAX);
    if (namemax <= 0 || namemax > NAME_MAX) namemax = NAME_MAX;
    const std::string stem = base.substr(0, std::min(base.size(), size_t(namemax) - 8));
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp = "." + stem + "." + randomletters();
        fd = openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const std::error_code e = lasterror();
        temp.clear();
        // A file that may be written in a folder that may not: its own mode is not the reason.
        if (exists) doing = "make the temporary file beside";
        return e;
    }
    file = handleof(fd);
    enlist(dirfd, temp);
    mode_t mode = filemode();
    if (exists) {
        mode = st.st_mode & 0777;
        if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
            mode &= ~mode_t(070);
    }
    fchmod(fd, mode);
    return {};
}

std::error_code outputfile::write(const void* data, size_t n) {
    return writeall(file, data, n);
}

std::error_code outputfile::seek(int64_t offset, int whence, int64_t& at) {
    at = lseek(fdof(file), offset, whence);
    return at < 0 ? lasterror() : std::error_code();
}

std::error_code outputfile::close() {
    if (!isopen()) return {};
    const int fd = fdof(file);
    file = handle::none;
    if (borrowed || ::close(fd) == 0) return {};
    return lasterror();
}

std::error_code outputfile::commit() {
    std::error_code e = close();
    if (!temp.empty()) {
        const int dirfd = fdof(dir);
        if (!e && renameat(dirfd, temp.c_str(), dirfd, base.c_str()) != 0) e = lasterror();
        if (e) unlinkat(dirfd, temp.c_str(), 0);
        delist(dirfd, temp);
        temp.clear();
    }
    return e;
}

void outputfile::discard() {
    if (isopen() && !borrowed) ::close(fdof(file));
    file = handle::none;
    if (!temp.empty()) {
        unlinkat(fdof(dir), temp.c_str(), 0);
        delist(fdof(dir), temp);
        temp.clear();
    }
}

} // namespace platform
