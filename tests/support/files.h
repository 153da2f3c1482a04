// Small file and tool look-ups the tests share.
#pragma once

#include <string>

namespace fxtest {

// The whole file's bytes; empty if it cannot be read.
std::string slurp(const std::string& path);
// True if an executable of that name is in a directory of PATH.
bool onpath(const char* tool);

// What installcopy puts where the program looks for the window display's module.
enum class module { built, none, broken };

// Copies program into root as an install lays it out (the demos' folder under root), with the
// window display's module where the copy looks for it: the build's (when there is one), none,
// or a file that is no library. The copy's path.
std::string installcopy(const std::string& root, const std::string& program, module m);

} // namespace fxtest
