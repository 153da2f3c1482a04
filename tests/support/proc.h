// Runs a program as a child process with a chosen environment and standard output, and reports
// how it ended and what it wrote.
#pragma once

#include <string>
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
    std::vector<std::string> env;  // NAME=VALUE added to a cleaned environment
    std::string stdoutpath;        // write standard output to this file instead of a pipe
    bool closestdout = false;      // start with descriptor 1 closed
    bool closedpipe = false;       // standard output is a pipe whose reader has gone
    long fsizelimit = -1;          // RLIMIT_FSIZE in bytes
    double timeout = 20.0;         // seconds
};

procresult runproc(const std::string& path, const procoptions& opt = {});

// In a forked child before exec: standard output to the file at path (created), else to a pipe
// whose reader has gone when closedpipe, else to the descriptor fallback.
void childstdout(const std::string& path, bool closedpipe, int fallback);
// In a forked child before exec: RLIMIT_FSIZE, when limit >= 0.
void childfsize(long limit);

} // namespace fxtest
