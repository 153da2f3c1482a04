// The per-frame path allocates nothing: every operator new is counted, and a thousand frame
// steps with their presents on the headless display must add none.
#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "allocations.h"
#include "frame/shell.h"
#include "novaflux/effect.h"
#include "platform/headless.h"
#include "scorcher/effect.h"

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
    if (step == warmup) atwarmup = fxtest::allocations();
    realnext();
    if (step == warmup + steps) atend = fxtest::allocations();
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
