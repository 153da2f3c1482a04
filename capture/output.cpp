#include "capture/output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

constexpr size_t bufsize = 1 << 18;

// Temporary files a signal handler may have to remove; plain storage so the handler can read it.
constexpr int slots = 4;
char tempnames[slots][4096];
volatile sig_atomic_t inuse[slots];

int enlist(const std::string& path) {
    if (path.size() >= sizeof tempnames[0]) return -1;
    for (int k = 0; k < slots; ++k)
        if (!inuse[k]) {
            std::memcpy(tempnames[k], path.c_str(), path.size() + 1);
            inuse[k] = 1;
            return k;
        }
    return -1;
}

void delist(const std::string& path) {
    for (int k = 0; k < slots; ++k)
        if (inuse[k] && path == tempnames[k]) inuse[k] = 0;
}

void oncleanup(int sig) {
    for (int k = 0; k < slots; ++k)
        if (inuse[k]) unlink(tempnames[k]);
    signal(sig, SIG_DFL);
    raise(sig);
}

mode_t filemode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

void installcleanup() {
    struct sigaction sa {};
    sa.sa_handler = oncleanup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

outfile::~outfile() {
    discard();
}

bool outfile::open(const std::string& path) {
    target = path;
    buf = std::make_unique<uint8_t[]>(bufsize);
    if (path == "-") {
        isstdout = true;
        fd = STDOUT_FILENO;
        return true;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fail(EISDIR, "create");
        return false;
    }
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fail(errno, "open");
        return fd >= 0;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name = dir + "." + base + ".XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(errno, "create");
        return false;
    }
    temp = name;
    enlist(temp);
    fchmod(fd, filemode());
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
        if (ok() && rename(temp.c_str(), target.c_str()) != 0) fail(errno, "rename onto");
        if (!ok()) unlink(temp.c_str());
        delist(temp);
        temp.clear();
    }
    return ok();
}

void outfile::discard() {
    if (fd >= 0 && !isstdout) ::close(fd);
    fd = -1;
    if (!temp.empty()) {
        unlink(temp.c_str());
        delist(temp);
        temp.clear();
    }
}

std::string outfile::error() const {
    const std::string what = isstdout ? "standard output" : target;
    return "cannot " + std::string(doing) + " " + what + ": " + std::strerror(failure);
}

} // namespace capture
