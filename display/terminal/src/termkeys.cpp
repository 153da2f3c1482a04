// Terminal key bytes to set-1 make codes: ASCII through a US layout, escape sequences of the
// cursor and function keys (xterm, VT220 and Linux console forms), Alt+key as the key.
#include "terminal/termkeys.h"

#include "frame/keys.h"

namespace terminal {

namespace {

using namespace frame::keys;

// A key through the shared set-1 table; one it has no code for is otherkey.
uint8_t code(unsigned usage) {
    const uint8_t c = frame::keys::set1(usage);
    return c ? c : termkeys::otherkey;
}

uint8_t asciicode(uint8_t c) {
    return code(frame::keys::fromascii(c));
}

// The keys after ESC O and after ESC [ without a tilde.
uint8_t finalcode(uint8_t final) {
    switch (final) {
    case 'A':
        return code(frame::keys::up);
    case 'B':
        return code(frame::keys::down);
    case 'C':
        return code(frame::keys::right);
    case 'D':
        return code(frame::keys::left);
    case 'E':
        return code(frame::keys::kp5);
    case 'F':
        return code(frame::keys::end);
    case 'H':
        return code(frame::keys::home);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return code(frame::keys::f1 + final - 'P');
    case 'Z':
        return code(frame::keys::tab);
    default:
        return termkeys::otherkey;
    }
}

// The keys of ESC [ n ~.
uint8_t tildecode(int n) {
    switch (n) {
    case 1:
    case 7:
        return code(frame::keys::home);
    case 2:
        return code(frame::keys::insert);
    case 3:
        return code(frame::keys::del);
    case 4:
    case 8:
        return code(frame::keys::end);
    case 5:
        return code(frame::keys::pageup);
    case 6:
        return code(frame::keys::pagedown);
    case 23:
        return code(frame::keys::f11);
    case 24:
        return code(frame::keys::f12);
    default:
        if (n >= 11 && n <= 15) return code(frame::keys::f1 + n - 11);
        if (n >= 17 && n <= 21) return code(frame::keys::f6 + n - 17);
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
                key(asciicode(b));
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
                key(b < 0x80 ? asciicode(b) : otherkey);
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
                cutshort(b);
            }
            break;
        case state::ss3:
            // Parameter bytes (ESC O 1 ; 2 P) go by; a byte that can neither be one nor a final
            // cuts the sequence short and starts anew, so an Esc after it still counts.
            if (b >= 0x40 && b <= 0x7e) {
                key(finalcode(b));
                st = state::ground;
            } else if (b < 0x20 || b > 0x7e) {
                cutshort(b);
            }
            break;
        case state::console: // the Linux console's F1..F5: ESC [ [ A..E
            if (b >= 0x20 && b <= 0x7e) {
                key(b >= 'A' && b <= 'E' ? code(frame::keys::f1 + b - 'A') : otherkey);
                st = state::ground;
            } else {
                cutshort(b);
            }
            break;
        }
    }
}

void termkeys::cutshort(uint8_t b) {
    key(otherkey);
    st = state::ground;
    feed(&b, 1);
}

uint8_t termkeys::endpoll() {
    if (st == state::esc) {
        key(frame::keys::esccode);
        st = state::ground;
    }
    return port;
}

} // namespace terminal
