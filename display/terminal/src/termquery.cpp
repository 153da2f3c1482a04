// The start-up answers: CSI replies and the kitty protocol's APC reply picked out of the bytes,
// everything else kept for the key decoder.
#include "terminal/termquery.h"

#include <cstring>

namespace terminal {

std::string_view termquery::queries() {
    return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
           "\x1b[?1;1;0S"
           "\x1b[14t"
           "\x1b[c";
}

void termquery::feed(const uint8_t* data, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const uint8_t b = data[k];
        // CAN and SUB cancel a sequence, as in any terminal; an Esc inside one begins the next:
        // what was cut off is no answer, nor keys.
        if (st != state::ground && (b == 0x18 || b == 0x1a)) {
            st = state::ground;
            continue;
        }
        if (st == state::csi && b == 0x1b) st = state::ground;
        switch (st) {
        case state::ground:
            if (b == 0x1b) {
                st = state::esc;
                nseq = 0;
                overlong = false;
                seq[nseq++] = b;
            } else {
                keep(b);
            }
            break;
        case state::esc:
            if (b == '[') {
                st = state::csi;
                seq[nseq++] = b;
            } else if (b == '_') {
                st = state::apc;
                seq[nseq++] = b;
            } else {
                // Esc typed, or Alt+key: for the keys.
                keep(0x1b);
                st = state::ground;
                if (b == 0x1b) {
                    st = state::esc;
                    nseq = 1;
                } else {
                    keep(b);
                }
            }
            break;
        case state::csi:
            add(b);
            if (b >= 0x40 && b <= 0x7e) {
                sequence();
                st = state::ground;
            }
            break;
        case state::apc:
            if (b == 0x1b)
                st = state::apcesc;
            else
                add(b);
            break;
        case state::apcesc:
            if (b == '\\') {
                sequence();
                st = state::ground;
            } else {
                // Not the end: the string was cut, and this Esc begins what follows.
                st = state::esc;
                nseq = 0;
                overlong = false;
                seq[nseq++] = 0x1b;
                feed(&b, 1);
            }
            break;
        }
    }
}

void termquery::finish() {
    // A lone Esc is a key; a sequence cut off is an answer that never ended.
    if (st == state::esc) keep(0x1b);
    st = state::ground;
    nseq = 0;
}

void termquery::endread() {
    if (st == state::esc) {
        keep(0x1b);
        st = state::ground;
        nseq = 0;
    }
}

// One whole sequence in seq: an answer, or a key sequence passed on.
void termquery::sequence() {
    // Longer than any answer or key: neither.
    if (overlong) return;
    const std::string_view s(reinterpret_cast<const char*>(seq), nseq);
    if (s.size() >= 2 && s[1] == '_') {
        // "\e_Gi=31;OK" (the terminator already taken off), for our image only.
        if (s.substr(0, 3) == "\x1b_G") {
            const size_t semi = s.find(';');
            std::string_view keys = s.substr(3, semi == std::string_view::npos ? 0 : semi - 3);
            bool ours = false;
            while (!keys.empty()) {
                const size_t comma = keys.find(',');
                ours = ours || keys.substr(0, comma) == "i=31";
                keys.remove_prefix(comma == std::string_view::npos ? keys.size() : comma + 1);
            }
            if (ours && s.substr(semi + 1) == "OK") kittyok = true;
        }
        return;
    }
    // CSI: private marker, numeric parameters, final byte.
    const char final = s.back();
    const bool priv = s.size() > 2 && s[2] == '?';
    int p[16] = {}, np = 0;
    bool digits = false;
    for (size_t k = priv ? 3 : 2; k + 1 < s.size(); ++k) {
        const char c = s[k];
        if (c >= '0' && c <= '9') {
            // Held at a billion: past any size or count that means something.
            if (np < 16) p[np] = p[np] >= 100'000'000 ? 1'000'000'000 : p[np] * 10 + (c - '0');
            digits = true;
        } else if (c == ';') {
            if (np < 16) ++np;
        } else {
            digits = false;
            np = -1;
            break;
        }
    }
    if (np >= 0 && (digits || np > 0) && np < 16) ++np;
    if (priv && final == 'c' && np > 0) {
        if (fences > 0) --fences;
        attributes = true;
        for (int i = 1; i < np; ++i)
            if (p[i] == 4) sixelbit = true;
        return;
    }
    if (!priv && final == 'n' && np == 1 && p[0] == 0) {
        if (fences == 0) ++status;
        return;
    }
    // XTSMGRAPHICS: colour registers (1), success (0), the number.
    if (priv && final == 'S' && np >= 3 && p[0] == 1) {
        if (p[1] == 0) {
            colours = p[2];
            colourstold = true;
        }
        return;
    }
    if (!priv && final == 't' && np >= 3 && p[0] == 4) {
        pxh = p[1];
        pxw = p[2];
        return;
    }
    for (size_t k = 0; k < nseq; ++k)
        keep(seq[k]);
}

picturekind choosepicture(std::optional<picturekind> forced, bool intmux, const termquery& answers,
                          bool havepixels, bool kittyitself) {
    if (forced) return *forced;
    if (intmux || !havepixels) return picturekind::blocks;
    if (answers.kitty() && kittyitself) return picturekind::kitty;
    if (answers.sixel() && (!answers.registerstold() || answers.registers() >= 256))
        return picturekind::sixel;
    if (answers.kitty()) return picturekind::kitty;
    return picturekind::blocks;
}

} // namespace terminal
