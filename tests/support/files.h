// Small file and tool look-ups the tests share.
#pragma once

#include <string>

namespace fxtest {

// The whole file's bytes; empty if it cannot be read.
std::string slurp(const std::string& path);
// True if an executable of that name is in a directory of PATH.
bool onpath(const char* tool);

} // namespace fxtest
