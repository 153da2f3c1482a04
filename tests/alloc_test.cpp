// The per-frame path allocates nothing: every operator new is counted, and a thousand frame
// steps with their presents on the headless display must add none.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "frame/headless.h"
#include "frame/shell.h"
#include "novaflux/effect.h"
#include "scorcher/effect.h"

namespace {
std::atomic<long> allocations{0};
}

// Out of line, so the compiler does not pair the inlined malloc with delete's free.
[[gnu::noinline]] void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

struct ended {
    int code;
};

// The real system half except that the exit returns control to the test, and the banner is
// swallowed.
class quiethost : public frame::headless {
  public:
    using headless::headless;
    long writeout(const uint8_t*, size_t n) override { return static_cast<long>(n); }
    [[noreturn]] void exit(int code) override { throw ended{code}; }
};

constexpr int warmup = 10, steps = 1000;
frame::hook realnext = nullptr;
long atwarmup = 0, atend = 0;
int step = 0;

void countednext() {
    ++step;
    if (step == warmup) atwarmup = allocations.load();
    realnext();
    if (step == warmup + steps) atend = allocations.load();
}

TEST(alloc, FrameStepsAndPresentsAllocateNothing) {
    for (frame::effectdef fx : {scorcher::effect(), novaflux::effect()}) {
        SCOPED_TRACE(std::string(fx.title));
        ASSERT_NE(fx.nextframe, nullptr);
        realnext = fx.nextframe;
        fx.nextframe = countednext;
        step = 0;
        atwarmup = atend = -1;
        quiethost h({{warmup + steps + 2, 0x01}});
        int code = -1;
        try {
            frame::runeffect(fx, h);
        } catch (const ended& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(h.shown(), static_cast<uint64_t>(warmup + steps + 1));
        EXPECT_EQ(atend - atwarmup, 0) << "allocations during " << steps << " frame steps";
    }
}

} // namespace
