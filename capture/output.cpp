#include "capture/output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posixsystem.h"

namespace capture {

namespace {

constexpr size_t bufsize = 1 << 18;

// Temporary files a signal handler may have to remove, as a directory descriptor and a name in
// it; plain storage so the handler can read it.
constexpr int slots = 8;
struct slot {
    int dir;
    char name[NAME_MAX + 1];
};
slot tempnames[slots];
volatile sig_atomic_t inuse[slots];
volatile sig_atomic_t progressfd = -1;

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
    if (progressfd >= 0) {
        [[maybe_unused]] const ssize_t w = write(progressfd, "\r\x1b[K", 4);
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

void installcleanup() {
    for (int sig : platform::fatalsignals())
        platform::catchsignal(sig, oncleanup);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void wipeonsignal(int fd) {
    progressfd = fd;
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

outfile::~outfile() {
    discard();
    if (dirfd >= 0) ::close(dirfd);
}

bool outfile::open(const std::string& path) {
    target = path;
    buf = std::make_unique<uint8_t[]>(bufsize);
    if (path == "-") {
        isstdout = true;
        fd = STDOUT_FILENO;
        // Reserved on /dev/null at start: writes there would vanish without a word.
        if (platform::stdoutclosed()) fail(EBADF, "write");
        return ok();
    }
    std::string real;
    if (const int e = followlinks(path, real)) {
        fail(e, "open");
        return false;
    }
    struct stat st {};
    const bool exists = stat(real.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        fail(EISDIR, "create");
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        fd = ::open(real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fail(errno, "open");
        return fd >= 0;
    }
    if (exists) {
        // Replaced only when it may be written, as any writer would decide.
        const int probe = ::open(real.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            fail(errno, "open");
            return false;
        }
        ::close(probe);
    }
    const size_t slash = real.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
    base = slash == std::string::npos ? real : real.substr(slash + 1);
    dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        fail(errno, "create");
        return false;
    }
    // ".NAME.XXXXXX", NAME cut short where the whole would not fit in a directory entry.
    long namemax = fpathconf(dirfd, _PC_NAME_MAX);
    if (namemax <= 0 || namemax > NAME_MAX) namemax = NAME_MAX;
    const std::string stem = base.substr(0, std::min(base.size(), size_t(namemax) - 8));
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp = "." + stem + "." + randomletters();
        fd = openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temp.clear();
        fail(errno, "create");
        return false;
    }
    enlist(dirfd, temp);
    // A replaced file keeps its owner and mode where it can, and never becomes more readable:
    // with the group not kept, the group's bits go.
    mode_t mode = filemode();
    if (exists) {
        mode = st.st_mode & 0777;
        if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
            mode &= ~mode_t(070);
    }
    fchmod(fd, mode);
    return true;
}

void outfile::fail(int err, const char* what) {
    if (failure) return;
    failure = err;
    doing = what;
}

void outfile::flush() {
    const uint8_t* p = buf.get();
    size_t n = len;
    len = 0;
    while (n > 0 && ok()) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            fail(w < 0 ? errno : EIO, "write");
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void outfile::write(const void* data, size_t n) {
    if (!ok() || fd < 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0 && ok()) {
        const size_t take = std::min(n, bufsize - len);
        std::memcpy(buf.get() + len, p, take);
        len += take;
        p += take;
        n -= take;
        if (len == bufsize) flush();
    }
}

int64_t outfile::seek(int64_t offset, int whence) {
    if (!ok() || fd < 0 || !seekable()) return -1;
    flush();
    const off_t at = ok() ? lseek(fd, offset, whence) : -1;
    if (at < 0) fail(ok() ? errno : failure, "seek in");
    return ok() ? at : -1;
}

bool outfile::close() {
    if (fd < 0) return ok();
    if (ok()) flush();
    if (!isstdout && ::close(fd) != 0) fail(errno, "write");
    fd = -1;
    return ok();
}

bool outfile::commit() {
    close();
    if (!temp.empty()) {
        if (ok() && renameat(dirfd, temp.c_str(), dirfd, base.c_str()) != 0)
            fail(errno, "rename onto");
        if (!ok()) unlinkat(dirfd, temp.c_str(), 0);
        delist(dirfd, temp);
        temp.clear();
    }
    return ok();
}

void outfile::discard() {
    if (fd >= 0 && !isstdout) ::close(fd);
    fd = -1;
    if (!temp.empty()) {
        unlinkat(dirfd, temp.c_str(), 0);
        delist(dirfd, temp);
        temp.clear();
    }
}

std::string outfile::error() const {
    const std::string what = isstdout ? "standard output" : target;
    return "cannot " + std::string(doing) + " " + what + ": " + std::strerror(failure);
}

} // namespace capture
