#include "proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fxtest {

namespace {

void drain(int fd, std::string& into, bool& open) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

} // namespace

void childstdout(const std::string& path, bool closedpipe, int fallback) {
    if (!path.empty()) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
    } else if (closedpipe) {
        int p[2];
        if (pipe(p) != 0) _exit(127);
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
    } else {
        dup2(fallback, 1);
    }
}

void childfsize(long limit) {
    if (limit < 0) return;
    const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
}

procresult runproc(const std::string& path, const procoptions& opt) {
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        setsid(); // no controlling terminal: the program sees what a server would
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(errp[1], 2);
        if (opt.closestdout) {
            close(1);
        } else {
            childstdout(opt.stdoutpath, opt.closedpipe, outp[1]);
        }
        close(outp[0]);
        close(outp[1]);
        close(errp[0]);
        close(errp[1]);
        childfsize(opt.fsizelimit);
        std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "LANG=C"};
        envs.insert(envs.end(), opt.env.begin(), opt.env.end());
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const auto& a : opt.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    procresult r;
    bool outopen = true, erropen = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(opt.timeout);
    while (outopen || erropen) {
        pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
        if (ms <= 0) {
            r.timedout = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, ms) < 0 && errno != EINTR) break;
        if (outopen && (fds[0].revents & (POLLIN | POLLHUP))) drain(outp[0], r.out, outopen);
        if (erropen && (fds[1].revents & (POLLIN | POLLHUP))) drain(errp[0], r.err, erropen);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outp[0]);
    close(errp[0]);
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return r;
}

} // namespace fxtest
