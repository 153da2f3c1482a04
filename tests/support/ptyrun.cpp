/*
 * Runs a child program on a new pseudo-terminal and gathers what it writes there in screen. The
 * constructor opens the terminal, notes its settings and only then starts the child; later calls
 * act through the terminal's descriptors or signal the child. read and wait go through pump, which
 * appends to screen, lets answer reply to status requests and then pumps the child's pipes. After
 * hangup both descriptors are -1 and pump turns to the pipes alone.
 */
#include "ptyrun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "waitfor.h"

namespace fxtest {

bool openterminal(int cols, int rows, int& master, int& slave) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // pump reads until read gives nothing more, so a blocking master would hang it once the buffer
    // is empty. The flag belongs to the master's own open file, so the program's side still
    // blocks.
    fcntl(master, F_SETFL, O_NONBLOCK);
    return true;
}

ptyrun::ptyrun(const char* path, const ptyoptions& opt) {
    if (!openterminal(opt.cols, opt.rows, master, slave)) return;
    // Noted before the child exists, so asfound and putback work from settings the program cannot
    // have touched.
    tcgetattr(slave, &before);
    answering = opt.answersstatus;
    procoptions p = opt;
    if (opt.terminaldisplay)
        p.env.insert(p.env.begin(), {"FX_DISPLAY=terminal", "COLORTERM=truecolor"});
    stdio io;
    io.in = io.ctty = slave;
    if (opt.onpty) io.out = io.err = slave;
    // A job has to have a leader, so asajob alone is enough to ask for one.
    io.underaleader = opt.underaleader || opt.asajob;
    io.asajob = opt.asajob;
    proc = child(path, p, io);
}

ptyrun::~ptyrun() {
    // The program is stopped first: closing the master would otherwise hang up the terminal under
    // it.
    proc.stop();
    for (int fd : {master, slave})
        if (fd >= 0) close(fd);
}

bool ptyrun::type(const std::string& keys) const {
    const ssize_t n = write(master, keys.data(), keys.size());
    if (n == static_cast<ssize_t>(keys.size())) return true;
    ADD_FAILURE() << "the terminal took " << n << " of " << keys.size() << " bytes typed";
    return false;
}

void ptyrun::resize(int cols, int rows) const {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &ws);
}

termios ptyrun::settings() const {
    termios now{};
    tcgetattr(slave >= 0 ? slave : master, &now);
    return now;
}

bool ptyrun::asfound() const {
    const termios now = settings();
    // Compared member by member, because the raw bytes of two structs may differ in padding alone.
    return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_cflag == before.c_cflag && now.c_lflag == before.c_lflag &&
           cfgetispeed(&now) == cfgetispeed(&before) && cfgetospeed(&now) == cfgetospeed(&before) &&
           std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
}

void ptyrun::putback() const {
    tcsetattr(slave, TCSANOW, &before);
}

bool ptyrun::foreground(bool job) const {
    // The switch is made by another process, so after the signal the terminal's foreground group
    // is polled every 10 ms, for at most 5 seconds.
    kill(proc.pid(), job ? SIGUSR2 : SIGUSR1);
    const pid_t want = job ? proc.program() : proc.pid();
    return waitfor([&] { return tcgetpgrp(master) == want; }, std::chrono::seconds(5),
                   std::chrono::milliseconds(10));
}

void ptyrun::hangup() {
    for (int* fd : {&slave, &master})
        if (*fd >= 0) {
            // The number may be given to another file once closed; -1 keeps the destructor from
            // closing that one.
            close(*fd);
            *fd = -1;
        }
}

void ptyrun::pump(std::chrono::milliseconds d, bool reading) {
    if (reading && master >= 0) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, static_cast<int>(d.count()));
        char buf[65536];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            screen.append(buf, static_cast<size_t>(n));
        answer();
        // No wait here, since poll above has already spent up to d.
        proc.pump(std::chrono::milliseconds(0));
    } else {
        proc.pump(d);
    }
}

void ptyrun::answer() {
    const std::string request = "\x1b[5n";
    // Each search resumes three bytes before the old end, one fewer than a request, so none is
    // answered twice: with 10 bytes in screen, scanned becomes 10 - 4 + 1 = 7.
    size_t k = scanned;
    for (; answering && (k = screen.find(request, k)) != std::string::npos; k += request.size())
        if (master >= 0) (void)!::write(master, "\x1b[0n", 4);
    // A request cut off at the end is looked at again with the rest.
    scanned = screen.size() >= request.size() ? screen.size() - request.size() + 1 : 0;
}

void ptyrun::read(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end && proc.running())
        pump(std::chrono::milliseconds(20), true);
    pump(std::chrono::milliseconds(0), true);
}

void ptyrun::readslowly(std::chrono::milliseconds d, size_t bite, std::chrono::milliseconds pause) {
    const auto end = std::chrono::steady_clock::now() + d;
    char buf[4096];
    bite = std::min(bite, sizeof buf);
    while (std::chrono::steady_clock::now() < end && master >= 0 && proc.running()) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            const ssize_t n = ::read(master, buf, bite);
            if (n > 0) screen.append(buf, static_cast<size_t>(n));
            answer();
        }
        std::this_thread::sleep_for(pause);
    }
}

// With reading false the terminal is read only after the program has ended; if limit passes first,
// the result is nullopt.
std::optional<int> ptyrun::wait(std::chrono::milliseconds limit, bool reading) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (proc.running() && std::chrono::steady_clock::now() < end)
        pump(std::chrono::milliseconds(20), reading);
    if (proc.running()) return std::nullopt;
    // The pipes' write ends closed with the program; the terminal holds what it wrote.
    for (int k = 0; k < 5; ++k)
        pump(std::chrono::milliseconds(10), true);
    return proc.wait(std::chrono::seconds(5));
}

} // namespace fxtest
