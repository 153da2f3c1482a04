// The model terminal's parser: the VT500 states a program's bytes pass through (CAN and SUB
// cancel whatever sequence is open, from any state), the private modes 25, 1049 and 2026, and the
// kitty protocol's image ids.
#include "modelterm.h"

#include <cstdlib>
#include <map>

namespace fxtest {

namespace {

// The kitty command's control data ("a=T,i=7001,q=2") as keys and values.
std::map<char, std::string> keysof(std::string_view control) {
    std::map<char, std::string> keys;
    while (!control.empty()) {
        const size_t comma = control.find(',');
        const std::string_view item = control.substr(0, comma);
        if (item.size() >= 2 && item[1] == '=') keys[item[0]] = std::string(item.substr(2));
        if (comma == std::string_view::npos) break;
        control.remove_prefix(comma + 1);
    }
    return keys;
}

} // namespace

void modelterm::feed(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x18 || b == 0x1a) {
            st = state::ground;
            continue;
        }
        switch (st) {
        case state::ground:
            if (b == 0x1b) st = state::esc;
            break;
        case state::esc:
            seq.clear();
            st = b == '['    ? state::csi
                 : b == 'P'  ? state::dcs
                 : b == '_'  ? state::apc
                 : b == ']'  ? state::osc
                 : b == 0x1b ? state::esc
                             : state::ground;
            break;
        case state::csi:
            seq += c;
            if (b >= 0x40 && b <= 0x7e) {
                csi();
                st = state::ground;
            }
            break;
        case state::dcs:
        case state::apc:
        case state::osc:
            if (b == 0x1b) {
                strings = st;
                st = state::stringesc;
            } else if (b == 0x07 && st == state::osc) {
                st = state::ground;
            } else {
                seq += c;
            }
            break;
        case state::stringesc:
            if (b == '\\') {
                st = strings;
                stringdone();
                st = state::ground;
            } else {
                // An Esc that does not end the string begins a new sequence.
                st = state::esc;
                feed(std::string_view(&c, 1));
            }
            break;
        }
    }
}

void modelterm::csi() {
    const char final = seq.back();
    if (seq == "c") asked = true;
    if (seq.size() < 2 || seq[0] != '?' || (final != 'h' && final != 'l')) return;
    const bool on = final == 'h';
    const int mode = std::atoi(seq.c_str() + 1);
    if (mode == 25) cursorhidden = !on;
    if (mode == 1049) altscreen = on;
    if (mode == 2026) {
        if (!on && !synced) ++strayends;
        synced = on;
    }
}

void modelterm::stringdone() {
    if (st != state::apc || seq.empty() || seq[0] != 'G') return;
    const std::string_view body(seq);
    auto keys = keysof(body.substr(1, body.find(';') - 1));
    const std::string action = keys.count('a') ? keys['a'] : "t";
    const int id = keys.count('i') ? std::atoi(keys['i'].c_str()) : 0;
    if ((action == "T" || action == "p") && id) images.insert(id);
    if (action == "d") {
        const std::string what = keys.count('d') ? keys['d'] : "a";
        if (what == "a" || what == "A") images.clear();
        if ((what == "i" || what == "I") && id) images.erase(id);
    }
}

std::string modelterm::answered() {
    if (!asked || gave) return "";
    gave = true;
    return answers;
}

::testing::AssertionResult modelterm::givenback() const {
    if (st != state::ground)
        return ::testing::AssertionFailure()
               << "left inside a sequence (state " << static_cast<int>(st) << ")";
    if (altscreen) return ::testing::AssertionFailure() << "left on the alternate screen";
    if (cursorhidden) return ::testing::AssertionFailure() << "the cursor is left hidden";
    if (synced) return ::testing::AssertionFailure() << "a synchronized update is left open";
    if (!images.empty()) return ::testing::AssertionFailure() << "a kitty image is left";
    return ::testing::AssertionSuccess();
}

} // namespace fxtest
