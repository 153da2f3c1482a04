// Child processes for the tests: one spawner, and an owner that kills and reaps the child and
// everything in its process group on every way out of a test (assertion, exception, return).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fxtest {

struct procresult {
    bool exited = false; // false: ended by a signal (or timed out and killed)
    int code = -1;       // exit code, or the signal number
    bool timedout = false;
    std::string out, err;
};

struct procoptions {
    std::vector<std::string> args; // after the program's name
    std::vector<std::string> env;  // NAME=VALUE added to a cleaned environment (replacing one of
                                   // that name), or NAME alone: NAME removed
    std::string stdoutpath;        // write standard output to this file instead of a pipe
    bool closestdout = false;      // start with descriptor 1 closed
    bool closedpipe = false;       // standard output is a pipe whose reader has gone
    bool stuffed = false;          // the pipe of standard output starts full: the first write
                                   // blocks until the test reads
    long fsizelimit = -1;          // RLIMIT_FSIZE in bytes
    bool pendingbreak = false;     // start with a SIGINT blocked and pending across exec
    std::vector<int> ignored;      // signals ignored across exec (as nohup and scripts do)
    std::vector<int> closed;       // standard descriptors closed across exec
    double timeout = 20.0;         // seconds, for runproc
};

// Where the child's standard descriptors go: a pipe the owner reads, /dev/null, or a descriptor
// of the test's.
constexpr int topipe = -1, tonull = -2;
struct stdio {
    int in = tonull, out = topipe, err = topipe;
    int ctty = -1; // made the controlling terminal of the child's new session
    // The child is a session leader that ignores SIGHUP and runs the program as its own child
    // (as a shell in a terminal window does); it exits with 128 + the program's signal, or its
    // code.
    bool underaleader = false;
    // Under the leader, the program runs as a job: in a process group of its own that is the
    // terminal's foreground group, so stop signals stop it as they would under a shell. signal()
    // then goes to the program itself. Like a shell, the leader takes the foreground for itself on
    // SIGUSR1 and gives it back to the job on SIGUSR2 (ptyrun::foreground).
    bool asajob = false;
};

// A running child in a session and process group of its own, with a clean environment. It gets
// SIGKILL if the test's thread that started it ends first (even by exit(), say from Xlib), so
// start a child from the thread that outlives it.
class child {
  public:
    child() = default;
    explicit child(const std::string& path, const procoptions& opt = {}, const stdio& io = {});
    ~child() { stop(); }
    child(child&& o) noexcept;
    child& operator=(child&& o) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    bool started() const { return pid_ > 0 || status_; }
    pid_t pid() const { return pid_; }
    // The program's own process: the job's when run as one, else pid().
    pid_t program() const { return job_ > 0 ? job_ : pid_; }
    // True while the program is stopped (by a signal, not yet continued).
    bool stopped() const;
    // Sends sig to the program (to the leader, when under one).
    void signal(int sig) const;
    // Reads the pipes for up to d (none when reading is false), and notes the end.
    void pump(std::chrono::milliseconds d, bool reading = true);
    // Whether it is still running; its pipes are left unread (a full one keeps it waiting).
    bool running() {
        pump(std::chrono::milliseconds(0), false);
        return !status_;
    }
    // The wait status once it has ended within limit, reading the pipes meanwhile.
    std::optional<int> wait(std::chrono::milliseconds limit, bool reading = true);
    // Reads until it ends, killing it after timeout; how it ended and all it wrote.
    procresult finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Kills the group and reaps the child now; nothing when it has ended.
    void stop();

    std::string out, err; // what it wrote to the pipes so far (the stuffing left out)
    std::optional<int> status() const { return status_; }

  private:
    bool reaped(bool block);
    void closepipes();

    pid_t pid_ = -1, job_ = -1;
    int outfd_ = -1, errfd_ = -1;
    size_t stuffing_ = 0;
    std::optional<int> status_;
};

// Runs a program to its end (killed after opt.timeout) with its standard output and error read.
procresult runproc(const std::string& path, const procoptions& opt = {});

} // namespace fxtest
