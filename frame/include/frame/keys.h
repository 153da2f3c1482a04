// The PC keyboard's set-1 make codes, found by the key's USB HID usage (the keyboard page, which
// SDL's scancodes and the browser's key codes follow). Every display's key port goes through
// this one table. Pure.
#pragma once

#include <cstdint>

namespace frame::keys {

// The usages the displays name; letters, digits, F1..F12 and the keypad digits run in order.
enum usage : uint8_t {
    a = 0x04,
    one = 0x1e,
    zero = 0x27,
    enter = 0x28,
    escape = 0x29,
    backspace = 0x2a,
    tab = 0x2b,
    space = 0x2c,
    f1 = 0x3a,
    f6 = 0x3f,
    f11 = 0x44,
    f12 = 0x45,
    insert = 0x49,
    home = 0x4a,
    pageup = 0x4b,
    del = 0x4c,
    end = 0x4d,
    pagedown = 0x4e,
    right = 0x4f,
    left = 0x50,
    down = 0x51,
    up = 0x52,
    kpenter = 0x58,
    kp5 = 0x5d,
};

// The set-1 make code of Esc; a release is the make code | 80h.
inline constexpr uint8_t esccode = 0x01;

// The make code of the key with this usage (for E0-prefixed keys the byte that comes last),
// or 0 for a key that has none here.
uint8_t set1(unsigned usage);

// The usage of the key that types ASCII c on a US layout, shifted or not; Ctrl+letter
// (01h..1Ah) and Ctrl+Space (00h) give the letter's and the space bar's. 0 for none.
uint8_t fromascii(uint8_t c);

} // namespace frame::keys
