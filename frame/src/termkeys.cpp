// Terminal key bytes to set-1 make codes: ASCII through a US layout, escape sequences of the
// cursor and function keys (xterm, VT220 and Linux console forms), Alt+key as the key.
#include "frame/termkeys.h"

#include <array>

namespace frame {

namespace {

constexpr uint8_t esccode = 0x01;

constexpr std::array<uint8_t, 128> asciicodes() {
    std::array<uint8_t, 128> t{};
    for (auto& c : t)
        c = termkeys::otherkey;
    struct row {
        const char* plain;
        const char* shifted;
        uint8_t first;
    };
    constexpr row rows[] = {{"1234567890-=", "!@#$%^&*()_+", 0x02},
                            {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
                            {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1e},
                            {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2b}};
    for (const auto& r : rows) {
        for (int k = 0; r.plain[k]; ++k) {
            t[static_cast<uint8_t>(r.plain[k])] = static_cast<uint8_t>(r.first + k);
            t[static_cast<uint8_t>(r.shifted[k])] = static_cast<uint8_t>(r.first + k);
        }
    }
    // Ctrl+letter arrives as 01h..1Ah: the letter's key.
    for (int k = 1; k <= 26; ++k)
        t[k] = t['a' + k - 1];
    t[0x00] = 0x39; // Ctrl+Space
    t[' '] = 0x39;
    t['\t'] = 0x0f;
    t['\r'] = t['\n'] = 0x1c;
    t[0x08] = t[0x7f] = 0x0e;
    return t;
}

constexpr auto ascii = asciicodes();

// The keys after ESC O and after ESC [ without a tilde.
uint8_t finalcode(uint8_t final) {
    switch (final) {
    case 'A':
        return 0x48;
    case 'B':
        return 0x50;
    case 'C':
        return 0x4d;
    case 'D':
        return 0x4b;
    case 'E':
        return 0x4c;
    case 'F':
        return 0x4f;
    case 'H':
        return 0x47;
    case 'P':
        return 0x3b;
    case 'Q':
        return 0x3c;
    case 'R':
        return 0x3d;
    case 'S':
        return 0x3e;
    case 'Z':
        return 0x0f;
    default:
        return termkeys::otherkey;
    }
}

// The keys of ESC [ n ~.
uint8_t tildecode(int n) {
    switch (n) {
    case 1:
    case 7:
        return 0x47;
    case 2:
        return 0x52;
    case 3:
        return 0x53;
    case 4:
    case 8:
        return 0x4f;
    case 5:
        return 0x49;
    case 6:
        return 0x51;
    case 23:
        return 0x57;
    case 24:
        return 0x58;
    default:
        if (n >= 11 && n <= 15) return static_cast<uint8_t>(0x3b + n - 11);
        if (n >= 17 && n <= 21) return static_cast<uint8_t>(0x40 + n - 17);
        return termkeys::otherkey;
    }
}

} // namespace

void termkeys::endcsi(uint8_t final) {
    key(final == '~' ? tildecode(param) : finalcode(final));
    st = state::ground;
}

void termkeys::feed(const uint8_t* data, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const uint8_t b = data[k];
        switch (st) {
        case state::ground:
            if (b == 0x1b)
                st = state::esc;
            else if (b < 0x80)
                key(ascii[b]);
            else if (b >= 0xc0)
                key(otherkey); // a UTF-8 character; its continuation bytes are skipped
            break;
        case state::esc:
            if (b == '[') {
                st = state::csi;
                param = 0;
                inparam = true;
            } else if (b == 'O') {
                st = state::ss3;
            } else if (b != 0x1b) {
                // Alt+key. ESC ESC leaves the second ESC to decide.
                key(b < 0x80 ? ascii[b] : otherkey);
                st = state::ground;
            }
            break;
        case state::csi:
            if (b == '[' && inparam && param == 0) {
                st = state::console;
            } else if (b >= '0' && b <= '9' && inparam) {
                if (param < 1000) param = param * 10 + (b - '0');
            } else if (b >= 0x20 && b <= 0x3f) {
                inparam = false;
            } else if (b >= 0x40 && b <= 0x7e) {
                endcsi(b);
            } else {
                // Not part of a sequence: the sequence was cut short; the byte starts anew.
                key(otherkey);
                st = state::ground;
                feed(&b, 1);
            }
            break;
        case state::ss3:
            key(finalcode(b));
            st = state::ground;
            break;
        case state::console: // the Linux console's F1..F5: ESC [ [ A..E
            key(b >= 'A' && b <= 'E' ? static_cast<uint8_t>(0x3b + b - 'A') : otherkey);
            st = state::ground;
            break;
        }
    }
}

uint8_t termkeys::endpoll() {
    if (st == state::esc) {
        key(esccode);
        st = state::ground;
    }
    return port;
}

} // namespace frame
