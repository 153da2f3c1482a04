#include "allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> count{0};
}

long fxtest::allocations() {
    return count.load();
}

// Out of line, so the compiler does not pair the inlined malloc and free with new and delete at
// the call sites and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
    ++count;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
