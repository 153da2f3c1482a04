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
#include "testhost.h"

namespace {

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
        fxtest::quiethost h({{warmup + steps + 2, 0x01}});
        int code = -1;
        try {
            frame::runeffect(fx, h, h);
        } catch (const fxtest::hostexit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(h.shown(), static_cast<uint64_t>(warmup + steps + 1));
        EXPECT_EQ(atend - atwarmup, 0) << "allocations during " << steps << " frame steps";
    }
}

} // namespace
