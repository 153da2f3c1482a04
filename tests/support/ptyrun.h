// A program on a pseudo-terminal of its own that is its controlling terminal and standard input,
// as a person's terminal window would start it. Standard output and error go to pipes (or as
// the options say), so what reaches the terminal is the display's alone, unless onpty.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <termios.h>

#include "proc.h"

namespace fxtest {

struct ptyoptions : procoptions {
    int cols = 160, rows = 50;
    bool terminaldisplay = true; // FX_DISPLAY=terminal COLORTERM=truecolor besides env
    bool onpty = false;          // standard output and error on the terminal too
    bool underaleader = false;   // see stdio::underaleader
    bool asajob = false;         // under a leader, as a job: see stdio::asajob
    // Answers the status requests (ESC [ 5 n) the program sends, as every terminal does; a
    // silent terminal answers nothing.
    bool answersstatus = true;
};

// A new pseudo-terminal of cols x rows cells: both ends close on exec, the master does not
// block. False when none could be had.
bool openterminal(int cols, int rows, int& master, int& slave);

class ptyrun {
    child proc;

  public:
    explicit ptyrun(const char* path, const ptyoptions& opt = {});
    ~ptyrun();
    ptyrun(const ptyrun&) = delete;
    ptyrun& operator=(const ptyrun&) = delete;

    bool started() const { return proc.started(); }
    pid_t pid() const { return proc.pid(); }
    void signal(int sig) const { proc.signal(sig); }
    bool stopped() const { return proc.stopped(); }
    // Types bytes at the terminal; a test failure if the terminal did not take them all.
    bool type(const std::string& keys) const;
    // A new window size: the program gets SIGWINCH.
    void resize(int cols, int rows) const;
    // The terminal's settings now, and whether they equal those before the run.
    termios settings() const;
    bool asfound() const;
    // Puts the settings from before the run back, as a shell does when its job has stopped.
    void putback() const;
    // As a job's shell: the terminal's foreground to the job (fg) or to the leader (the shell
    // itself, as when the job is continued with bg); waits until it has happened.
    bool foreground(bool job) const;
    // The terminal goes away (both sides closed), as when its window is closed.
    void hangup();

    // Reads the terminal and the pipes for d, or until the program has ended.
    void read(std::chrono::milliseconds d);
    // Reads the terminal for d as a slow one takes output: at most bite bytes at a time, pause
    // apart, so the program's writes to it stall part-way.
    void readslowly(std::chrono::milliseconds d, size_t bite, std::chrono::milliseconds pause);
    // Reads until ok() holds or the limit passes; false then.
    template <class pred> bool until(pred ok, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ok()) {
            if (std::chrono::steady_clock::now() >= end || !proc.running()) {
                pump(std::chrono::milliseconds(0), true); // what it wrote last
                return ok();
            }
            pump(std::chrono::milliseconds(20), true);
        }
        return true;
    }
    // The wait status once the program has ended within limit, reading meanwhile (when reading
    // is false, the terminal is left unread: its buffer fills as a stuck terminal's does).
    std::optional<int> wait(std::chrono::milliseconds limit, bool reading = true);
    bool running() {
        pump(std::chrono::milliseconds(0), true);
        return proc.running();
    }

    std::string screen;                // the terminal's bytes
    const std::string& out = proc.out; // standard output's
    const std::string& err = proc.err; // standard error's

  private:
    void pump(std::chrono::milliseconds d, bool reading);
    void answer();

    int master = -1, slave = -1;
    termios before{};
    bool answering = true;
    size_t scanned = 0; // screen's bytes looked through for requests
};

} // namespace fxtest
