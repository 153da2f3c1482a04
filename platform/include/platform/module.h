// Optional parts of a program built as modules it loads at run time, so that the libraries
// behind them (SDL and X for the window display, FFmpeg for video) are mapped only into the runs
// that use them. A module resolves what it uses of the program against the program itself,
// which exports it.
#pragma once

#include <initializer_list>
#include <string>

namespace platform {

// The address of symbol in module name, loaded (all its symbols bound at once) from the first
// of places, folders relative to the program's own file, that holds a file of that name; null
// with why, one line, when none does or it does not load. A module once loaded stays loaded.
void* openmodule(const char* name, std::initializer_list<const char*> places, const char* symbol,
                 std::string& why);

} // namespace platform
