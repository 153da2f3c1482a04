#include "frame/keys.h"

#include <array>

namespace frame::keys {

namespace {

constexpr std::array<uint8_t, 256> codes = [] {
    std::array<uint8_t, 256> t{};
    const uint8_t letters[26] = {0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c};
    for (int k = 0; k < 26; ++k)
        t[a + k] = letters[k];
    for (int k = 0; k < 10; ++k)
        t[one + k] = static_cast<uint8_t>(0x02 + k);
    for (int k = 0; k < 10; ++k)
        t[f1 + k] = static_cast<uint8_t>(0x3b + k);
    // Keypad 1..9, then 0.
    const uint8_t keypad[10] = {0x4f, 0x50, 0x51, 0x4b, 0x4c, 0x4d, 0x47, 0x48, 0x49, 0x52};
    for (int k = 0; k < 10; ++k)
        t[0x59 + k] = keypad[k];
    const std::pair<uint8_t, uint8_t> rest[] = {
        {enter, 0x1c},  {escape, esccode}, {backspace, 0x0e}, {tab, 0x0f},      {space, 0x39},
        {0x2d, 0x0c},   {0x2e, 0x0d},      {0x2f, 0x1a},      {0x30, 0x1b},     {0x31, 0x2b},
        {0x32, 0x2b},   {0x33, 0x27},      {0x34, 0x28},      {0x35, 0x29},     {0x36, 0x33},
        {0x37, 0x34},   {0x38, 0x35},      {0x39, 0x3a},      {f11, 0x57},      {f12, 0x58},
        {0x46, 0x37},   {0x47, 0x46},      {0x48, 0x45},      {insert, 0x52},   {home, 0x47},
        {pageup, 0x49}, {del, 0x53},       {end, 0x4f},       {pagedown, 0x51}, {right, 0x4d},
        {left, 0x4b},   {down, 0x50},      {up, 0x48},        {0x53, 0x45},     {0x54, 0x35},
        {0x55, 0x37},   {0x56, 0x4a},      {0x57, 0x4e},      {kpenter, 0x1c},  {0x63, 0x53},
        {0x64, 0x56},   {0x65, 0x5d},      {0xe0, 0x1d},      {0xe1, 0x2a},     {0xe2, 0x38},
        {0xe3, 0x5b},   {0xe4, 0x1d},      {0xe5, 0x36},      {0xe6, 0x38},     {0xe7, 0x5c},
    };
    for (const auto& [u, code] : rest)
        t[u] = code;
    return t;
}();

constexpr std::array<uint8_t, 128> ascii = [] {
    std::array<uint8_t, 128> t{};
    // Each row of the US layout, unshifted and shifted, and the usage of its first key.
    struct row {
        const char* plain;
        const char* shifted;
        const uint8_t* usages;
    };
    constexpr uint8_t digits[] = {0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23,
                                  0x24, 0x25, 0x26, 0x27, 0x2d, 0x2e};
    constexpr uint8_t top[] = {0x14, 0x1a, 0x08, 0x15, 0x17, 0x1c,
                               0x18, 0x0c, 0x12, 0x13, 0x2f, 0x30};
    constexpr uint8_t home[] = {0x04, 0x16, 0x07, 0x09, 0x0a, 0x0b,
                                0x0d, 0x0e, 0x0f, 0x33, 0x34, 0x35};
    constexpr uint8_t bottom[] = {0x31, 0x1d, 0x1b, 0x06, 0x19, 0x05, 0x11, 0x10, 0x36, 0x37, 0x38};
    const row rows[] = {{"1234567890-=", "!@#$%^&*()_+", digits},
                        {"qwertyuiop[]", "QWERTYUIOP{}", top},
                        {"asdfghjkl;'`", "ASDFGHJKL:\"~", home},
                        {"\\zxcvbnm,./", "|ZXCVBNM<>?", bottom}};
    for (const auto& r : rows) {
        for (int k = 0; r.plain[k]; ++k) {
            t[static_cast<uint8_t>(r.plain[k])] = r.usages[k];
            t[static_cast<uint8_t>(r.shifted[k])] = r.usages[k];
        }
    }
    for (int k = 1; k <= 26; ++k)
        t[k] = static_cast<uint8_t>(a + k - 1);
    t[0x00] = t[' '] = space;
    t['\t'] = tab;
    t['\r'] = t['\n'] = enter;
    t[0x08] = t[0x7f] = backspace;
    return t;
}();

} // namespace

uint8_t set1(unsigned usage) {
    return usage < codes.size() ? codes[usage] : 0;
}

uint8_t fromascii(uint8_t c) {
    return c < ascii.size() ? ascii[c] : 0;
}

} // namespace frame::keys
