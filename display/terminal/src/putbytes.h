// Writing numbers and literals into an encoder's output buffer, which its owner sized for the
// worst case: nothing here checks room.
#pragma once

#include <cstdint>

namespace terminal::putbytes {

// n (>= 0) in decimal.
inline uint8_t* putnum(uint8_t* p, int n) {
    char tmp[12];
    int k = 0;
    do {
        tmp[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0)
        *p++ = static_cast<uint8_t>(tmp[--k]);
    return p;
}

inline uint8_t* putstr(uint8_t* p, const char* s) {
    while (*s)
        *p++ = static_cast<uint8_t>(*s++);
    return p;
}

} // namespace terminal::putbytes
