#include "linksim.h"

#include "ptyrun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fxtest {

linkrun::linkrun(const std::string& path, const procoptions& opt, const linkoptions& l) : link(l) {
    if (!openterminal(l.cols, l.rows, master, slave)) return;
    stdio io;
    io.in = io.ctty = slave;
    if (l.onpty) io.out = io.err = slave;
    begun = linkfree = clock::now();
    busyuntil = begun + l.busy;
    proc = child(path, opt, io);
    worker = std::thread([this] { run(); });
}

linkrun::~linkrun() {
    stopping = true;
    if (worker.joinable()) worker.join();
    proc.stop();
    for (int fd : {master, slave})
        if (fd >= 0) close(fd);
}

void linkrun::type(const std::string& keys) {
    const auto now = clock::now();
    std::lock_guard<std::mutex> g(m);
    back.push_back({now + link.delay, now, keys});
    if (link.busyafterkey.count() > 0 && busyuntil < now) busyuntil = now + link.busyafterkey;
}

std::vector<linkrun::picture> linkrun::pictures() const {
    std::lock_guard<std::mutex> g(m);
    return got;
}

std::string linkrun::screen() const {
    std::lock_guard<std::mutex> g(m);
    return arrived;
}

std::optional<linkrun::clock::time_point> linkrun::restored() const {
    std::lock_guard<std::mutex> g(m);
    return restoredat;
}

int linkrun::unread() const {
    // In canonical mode (the settings the program put back) only whole lines count, and an
    // answer has no line end: counted with the line editing off a moment.
    termios was{};
    if (tcgetattr(slave, &was) != 0) return -1;
    termios raw = was;
    raw.c_lflag &= ~tcflag_t(ICANON);
    tcsetattr(slave, TCSANOW, &raw);
    int n = 0;
    const bool ok = ioctl(slave, FIONREAD, &n) == 0;
    tcsetattr(slave, TCSANOW, &was);
    return ok ? n : -1;
}

void linkrun::run() {
    char buf[65536];
    while (!stopping) {
        const auto now = clock::now();
        // Into the link, as far as its buffer has room.
        bool readable = false;
        if (inlink < link.buffer) {
            const size_t room = std::min(sizeof buf, link.buffer - inlink);
            const ssize_t n = ::read(master, buf, room);
            if (n > 0) {
                readable = true;
                const auto size = static_cast<size_t>(n);
                const double rate = link.changeat.count() > 0 && now - begun >= link.changeat
                                        ? link.laterbytespersecond
                                        : link.bytespersecond;
                const auto tx = rate > 0 ? std::chrono::duration_cast<clock::duration>(
                                               std::chrono::duration<double>(size / rate))
                                         : clock::duration(0);
                linkfree = std::max(linkfree, now) + tx;
                ahead.push_back({linkfree + link.delay, now, std::string(buf, size)});
                inlink += size;
            }
        }
        // At the terminal, once it reads.
        clock::time_point readsat;
        {
            std::lock_guard<std::mutex> g(m);
            readsat = busyuntil;
        }
        const bool busy = now < readsat;
        while (!busy && !ahead.empty() && ahead.front().at <= now) {
            arrive(ahead.front(), now);
            inlink -= ahead.front().bytes.size();
            ahead.pop_front();
        }
        // Back at the program.
        clock::time_point next = now + std::chrono::milliseconds(2);
        {
            std::lock_guard<std::mutex> g(m);
            while (!back.empty() && back.front().at <= now) {
                const std::string& b = back.front().bytes;
                (void)!::write(master, b.data(), b.size());
                back.pop_front();
            }
            if (!back.empty()) next = std::min(next, back.front().at);
        }
        if (readable) continue;
        if (!ahead.empty()) next = std::min(next, std::max(ahead.front().at, readsat));
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now);
        pollfd p{master, POLLIN, 0};
        const timespec left{0, static_cast<long>(std::max<long>(0, wait.count()) * 1000)};
        ppoll(&p, inlink < link.buffer ? 1 : 0, &left, nullptr);
    }
}

// The model terminal takes what arrived: the status request and the start-up queries answered,
// pictures noted from one request to the next.
void linkrun::arrive(const chunk& c, clock::time_point now) {
    {
        std::lock_guard<std::mutex> g(m);
        arrived += c.bytes;
    }
    for (const char ch : c.bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (!pictureopen) {
            pictureopen = true;
            current = {c.read, now, 0};
        }
        ++current.bytes;
        switch (state) {
        case st::ground:
            if (b == 0x1b) state = st::esc;
            break;
        case st::esc:
            seq.assign(1, ch);
            state = b == '[' ? st::csi : b == '_' || b == 'P' ? st::str : st::ground;
            break;
        case st::csi:
            seq += ch;
            if (b >= 0x40 && b <= 0x7e) {
                state = st::ground;
                sequence(now);
            }
            break;
        case st::str:
            if (b == 0x1b)
                state = st::stresc;
            else if (seq.size() < 64)
                seq += ch;
            break;
        case st::stresc:
            state = b == '\\' ? st::ground : st::str;
            if (state == st::ground) sequence(now);
            break;
        }
    }
}

void linkrun::answer(const std::string& s, clock::time_point now) {
    std::lock_guard<std::mutex> g(m);
    back.push_back({now + link.delay, now, s});
}

void linkrun::sequence(clock::time_point now) {
    if (seq == "[5n") {
        answer("\x1b[0n", now);
        current.arrived = now;
        std::lock_guard<std::mutex> g(m);
        got.push_back(current);
        pictureopen = false;
    } else if (seq == "[c") {
        answer(link.sixel ? "\x1b[?63;1;4c" : "\x1b[?62;22c", now);
    } else if (seq == "[?1;1;0S") {
        if (link.sixel) answer("\x1b[?1;0;256S", now);
    } else if (seq == "[14t") {
        answer("\x1b[4;" + std::to_string(link.rows * 16) + ";" + std::to_string(link.cols * 8) +
                   "t",
               now);
    } else if (seq.starts_with("_Gi=31,") && link.kitty) {
        answer("\x1b_Gi=31;OK\x1b\\", now);
    } else if (seq == "[?1049l") {
        std::lock_guard<std::mutex> g(m);
        restoredat = now;
    }
}

} // namespace fxtest
