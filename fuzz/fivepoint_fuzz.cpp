// Both five-point passes under libFuzzer: any buffer contents, the fast wavefront kernels on every
// instruction set this machine has against the plain row-by-row passes the effects define, byte
// for byte. The sanitizers catch any access outside the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fivepoint/fivepoint.h"
#include "frame/frame.h"
#include "novaflux/glow.h"
#include "scorcher/fire.h"

namespace {

// Each buffer is exactly 64000 bytes, so one past either end is an access ASan reports.
std::vector<uint8_t> before(frame::screensize), plain(frame::screensize), fast(frame::screensize);

// The input, repeated to fill the buffer; an empty input leaves it zero.
void fill(const uint8_t* data, size_t n) {
    for (size_t k = 0; k < before.size(); ++k)
        before[k] = n ? data[k % n] : 0;
}

template <class pass, class kernel> void compare(pass p, kernel fk) {
    plain = before;
    frame::vscreen = plain.data();
    p();
    frame::vscreen = nullptr;
    for (const fivepoint::simd path :
         {fivepoint::simd::portable, fivepoint::simd::sse2, fivepoint::simd::avx2}) {
        if (!fivepoint::hassimd(path)) continue;
        fast = before;
        fk(fast.data(), path);
        if (std::memcmp(plain.data(), fast.data(), plain.size()) != 0) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    // The first byte picks the pass, so the fuzzer keeps inputs for each, and whether the
    // columns the mirror pass reads hold only bytes below 128, where a faster way may apply.
    if (n == 0) return 0;
    fill(data + 1, n - 1);
    if (data[0] & 2)
        for (int k = 0; k < frame::screensize; ++k)
            if (k % frame::cols >= 218) before[k] &= 127;
    if (data[0] & 1)
        compare(novaflux::interpolplain,
                [](uint8_t* s, fivepoint::simd p) { fivepoint::fivepoint(s, p); });
    else
        compare(scorcher::interpolfplain,
                [](uint8_t* s, fivepoint::simd p) { fivepoint::fivepointmirror(s, p); });
    return 0;
}
