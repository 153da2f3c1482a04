// A program started in a terminal window (xterm, kitty, a tmux pane) as a person starts it from
// the window's shell: through a script that notes the terminal's settings before and after
// (`stty -g`), sends standard output and error to files, leaves the exit status and keeps the
// window open. The script's directory goes with the object.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace fxtest {

class termscript {
  public:
    // command: the program's command line, environment assignments first; tag names the
    // directory. The script prints mark before it starts the command.
    termscript(const std::string& tag, const std::string& command);
    ~termscript();
    termscript(const termscript&) = delete;
    termscript& operator=(const termscript&) = delete;

    static constexpr const char* mark = "FXMARK";
    // The script, for the terminal to run with sh.
    std::string path() const { return dir + "/run.sh"; }
    // The script has begun: the terminal runs it.
    bool started() const;
    // The program has ended and its exit status is written.
    bool ended() const;
    // What it wrote to standard output and error so far.
    std::string out() const;
    std::string err() const;

    // Runs typeesc, then: the program ends within limit with exit 0, exactly title's banner on
    // standard output, and the terminal's settings are what they were before it started.
    ::testing::AssertionResult escends(const std::function<void()>& typeesc, std::string_view title,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    std::string dir;
};

} // namespace fxtest
