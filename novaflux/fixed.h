// Fixed point with 9 fraction bits: a 32-bit signed v stands for v / 512.
#pragma once

#include <cstdint>

#include "frame/checked.h"

namespace novaflux {

using fixed = int32_t;

// a / b, truncated toward zero. A zero divisor or a quotient outside 32 bits is error exit 200.
inline fixed fixdiv(fixed a, fixed b) {
    if (b == 0) frame::divfault("fixdiv");
    const int64_t q = int64_t{a} * 512 / b;
    if (q < INT32_MIN || q > INT32_MAX) frame::divfault("fixdiv");
    return static_cast<fixed>(q);
}

// a * b, rounded toward minus infinity; a result outside 32 bits wraps, unchecked.
inline fixed fixmul(fixed a, fixed b) {
    return static_cast<fixed>((int64_t{a} * b) >> 9);
}

} // namespace novaflux
