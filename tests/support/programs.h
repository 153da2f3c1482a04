// The two programs as built, the banner they end with, and the end every interactive test
// checks: Esc typed, the exit, status 0 and the banner alone on standard output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ptyrun.h"

namespace fxtest {

struct program {
    const char* name;  // as on the command line
    const char* title; // as in the banner
    const char* path;  // the build's binary
};

// NOVAFLUX, then SCORCHER.
extern const program programs[2];

// The 262 bytes a run ended by Esc writes to a file or a pipe (code page 437), for an
// 8-character title.
std::string banner(std::string_view title);

// Types Esc at r's terminal; success when the program then ends within limit with exit 0 and
// exactly title's banner on standard output.
::testing::AssertionResult escends(ptyrun& r, std::string_view title,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace fxtest
