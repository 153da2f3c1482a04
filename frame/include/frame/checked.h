// Checked integer operations for the effects' arithmetic. An overflow is error exit 215; a
// division fault is error exit 200. `where` names the routine for the diagnostic.
#pragma once

#include <cstdint>

namespace frame {

[[noreturn]] void overflow(const char* where);
[[noreturn]] void divfault(const char* where);

inline uint16_t addu16(uint16_t a, uint16_t b, const char* where) {
    uint16_t r;
    if (__builtin_add_overflow(a, b, &r)) overflow(where);
    return r;
}

inline uint16_t mulu16(uint16_t a, uint16_t b, const char* where) {
    uint16_t r;
    if (__builtin_mul_overflow(a, b, &r)) overflow(where);
    return r;
}

inline int16_t muls16(int16_t a, int16_t b, const char* where) {
    int16_t r;
    if (__builtin_mul_overflow(a, b, &r)) overflow(where);
    return r;
}

inline int32_t subs32(int32_t a, int32_t b, const char* where) {
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) overflow(where);
    return r;
}

} // namespace frame
