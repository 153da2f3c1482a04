// Counts every operator new of the test program, so a test can show a path allocates nothing.
// Linking this in replaces the program's global operator new and delete.
#pragma once

namespace fxtest {

// Allocations made through operator new since the program started.
long allocations();

} // namespace fxtest
