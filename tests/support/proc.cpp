#include "proc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fxtest {

namespace {

using clk = std::chrono::steady_clock;

// Everything the child needs is built before the fork: after it, only system calls.
struct plan {
    std::vector<std::string> argstore, envstore;
    std::vector<char*> argv, envp;
    plan(const std::string& path, const procoptions& opt) {
        argstore.push_back(path);
        argstore.insert(argstore.end(), opt.args.begin(), opt.args.end());
        envstore = {"PATH=/usr/bin:/bin", "LANG=C"};
        for (const auto& e : opt.env) {
            const std::string name = e.substr(0, e.find('='));
            std::erase_if(envstore, [&](const std::string& have) {
                return have.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (e.find('=') != std::string::npos) envstore.push_back(e);
        }
        for (auto& a : argstore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envstore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// The leader's job, and its shell's moves: SIGUSR1 takes the terminal's foreground for the
// leader (as a shell does when its job stops), SIGUSR2 gives it to the job (fg).
pid_t leadersjob = -1;
void onforeground(int sig) {
    tcsetpgrp(0, sig == SIGUSR2 ? leadersjob : getpgrp());
}

[[noreturn]] void inchild(const plan& p, const procoptions& opt, const stdio& io, pid_t parent,
                          int outw, int errw, int jobw) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127); // the test went before the line above
    setsid();
    if (io.ctty >= 0 && ioctl(io.ctty, TIOCSCTTY, 0) != 0) _exit(126);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(io.in == tonull ? devnull : io.in, 0);
    if (opt.closestdout) {
        close(1);
    } else if (!opt.stdoutpath.empty()) {
        const int fd = open(opt.stdoutpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
    } else if (opt.closedpipe) {
        int q[2];
        if (pipe(q) != 0) _exit(127);
        close(q[0]);
        dup2(q[1], 1);
    } else {
        dup2(io.out == topipe ? outw : io.out == tonull ? devnull : io.out, 1);
    }
    dup2(io.err == topipe ? errw : io.err == tonull ? devnull : io.err, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != jobw) close(fd);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The crash signals' cases would leave core files behind.
    const rlimit nocore{0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    if (opt.fsizelimit >= 0) {
        const rlimit rl{static_cast<rlim_t>(opt.fsizelimit), static_cast<rlim_t>(opt.fsizelimit)};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (io.underaleader) {
        const pid_t leader = getpid();
        const pid_t prog = fork();
        if (prog < 0) _exit(127);
        if (prog > 0) {
            ::signal(SIGHUP, SIG_IGN);
            if (io.asajob) {
                setpgid(prog, prog);
                ::signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(0, prog);
                leadersjob = prog;
                struct sigaction sa {};
                sa.sa_handler = onforeground;
                sigaction(SIGUSR1, &sa, nullptr);
                sigaction(SIGUSR2, &sa, nullptr);
                [[maybe_unused]] const ssize_t w = write(jobw, &prog, sizeof prog);
                close(jobw);
            }
            int st = 0;
            while (waitpid(prog, &st, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st));
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != leader) _exit(127);
        if (io.asajob) {
            // In the foreground before exec, whichever of the two gets there first.
            close(jobw);
            setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(0, getpid());
            ::signal(SIGTTOU, SIG_DFL);
        }
    }
    for (int s : opt.ignored)
        ::signal(s, SIG_IGN);
    for (int fd : opt.closed)
        close(fd);
    if (opt.pendingbreak) {
        // A break that arrives before the program has set up its handlers.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        raise(SIGINT);
    }
    execvpe(p.argv[0], p.argv.data(), p.envp.data());
    _exit(127);
}

} // namespace

child::child(const std::string& path, const procoptions& opt, const stdio& io) {
    const plan p(path, opt);
    int o[2] = {-1, -1}, e[2] = {-1, -1};
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) {
        for (int fd : {o[0], o[1], e[0], e[1]})
            if (fd >= 0) close(fd);
        return;
    }
    if (opt.stuffed) {
        fcntl(o[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        ssize_t n = 0;
        while ((n = write(o[1], block.data(), block.size())) > 0)
            stuffing_ += static_cast<size_t>(n);
        fcntl(o[1], F_SETFL, 0);
    }
    int j[2] = {-1, -1};
    if (io.asajob && pipe2(j, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) inchild(p, opt, io, parent, o[1], e[1], j[1]);
    close(o[1]);
    close(e[1]);
    if (io.asajob) {
        close(j[1]);
        pollfd pf{j[0], POLLIN, 0};
        pid_t job = -1;
        if (poll(&pf, 1, 10000) > 0 && read(j[0], &job, sizeof job) == sizeof job) job_ = job;
        close(j[0]);
    }
    outfd_ = o[0];
    errfd_ = e[0];
    if (pid_ < 0) closepipes();
}

child::child(child&& o) noexcept {
    *this = std::move(o);
}

child& child::operator=(child&& o) noexcept {
    if (this != &o) {
        stop();
        closepipes();
        pid_ = std::exchange(o.pid_, -1);
        job_ = std::exchange(o.job_, -1);
        outfd_ = std::exchange(o.outfd_, -1);
        errfd_ = std::exchange(o.errfd_, -1);
        stuffing_ = o.stuffing_;
        status_ = std::exchange(o.status_, std::nullopt);
        out = std::move(o.out);
        err = std::move(o.err);
    }
    return *this;
}

void child::signal(int sig) const {
    if (pid_ > 0) kill(program(), sig);
}

bool child::stopped() const {
    if (pid_ <= 0) return false;
    std::ifstream f("/proc/" + std::to_string(program()) + "/stat");
    std::string line;
    std::getline(f, line);
    // pid (name) state ...: the name may hold spaces and parentheses, the state follows the last.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'T' || line[close + 2] == 't');
}

// Notes the end without reaping first, so the group can still be killed by its number: what the
// child started goes with it, and the number cannot meanwhile be another process's.
bool child::reaped(bool block) {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) !=
            0 ||
        info.si_pid != pid_)
        return false;
    kill(-pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = st;
    pid_ = -1;
    return true;
}

void child::pump(std::chrono::milliseconds d, bool reading) {
    pollfd fds[2] = {{reading ? outfd_ : -1, POLLIN, 0}, {reading ? errfd_ : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(d.count())) > 0) {
        char buf[65536];
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int& fd = k == 0 ? outfd_ : errfd_;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? out : err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (stuffing_ && out.size() >= stuffing_) {
            out.erase(0, stuffing_);
            stuffing_ = 0;
        }
    }
    if (!status_) reaped(false);
}

std::optional<int> child::wait(std::chrono::milliseconds limit, bool reading) {
    const auto end = clk::now() + limit;
    while (!status_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now());
        if (left.count() <= 0) break;
        pump(std::min(left, std::chrono::milliseconds(20)), reading);
    }
    if (!status_) return std::nullopt;
    // What is left in the pipes. The group was killed with it; a process that left the group
    // and holds a pipe open is given a moment, not the rest of the test.
    const auto drained = clk::now() + std::chrono::seconds(2);
    while (reading && (outfd_ >= 0 || errfd_ >= 0) && clk::now() < drained)
        pump(std::chrono::milliseconds(20));
    return status_;
}

procresult child::finish(std::chrono::milliseconds timeout) {
    procresult r;
    if (!started()) return r;
    // Until both pipes close, so that all output is in even when the end is seen first.
    const auto end = clk::now() + timeout;
    while ((outfd_ >= 0 || errfd_ >= 0 || !status_) && clk::now() < end)
        pump(std::chrono::milliseconds(20));
    if (!status_) {
        r.timedout = true;
        stop();
    }
    closepipes();
    const int st = status_.value_or(0);
    r.exited = WIFEXITED(st);
    r.code = r.exited ? WEXITSTATUS(st) : WTERMSIG(st);
    r.out = out;
    r.err = err;
    return r;
}

void child::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL); // before its setsid
        reaped(true);
    }
    closepipes();
}

void child::closepipes() {
    for (int* fd : {&outfd_, &errfd_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

procresult runproc(const std::string& path, const procoptions& opt) {
    child c(path, opt);
    return c.finish(std::chrono::milliseconds(static_cast<long>(opt.timeout * 1000)));
}

} // namespace fxtest
