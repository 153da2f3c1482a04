// A model terminal, as far as the programs' faults show in one: it reads what a program writes
// (escape sequences, the private modes the terminal display sets, sixel and kitty images) and
// keeps the state a person finds afterwards; and it answers the start-up queries as a terminal of
// the test's choosing would, hostile answers included.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace fxtest {

class modelterm {
  public:
    // Where the parser is: in plain text, or inside an unfinished sequence of some kind.
    enum class state { ground, esc, csi, dcs, apc, osc, stringesc };

    // Takes what the program wrote, any split.
    void feed(std::string_view bytes);

    // The answers the terminal gives, once: when the device attributes were asked (the last
    // query), answered() returns them and then nothing.
    std::string answers;
    std::string answered();

    // The program gave the terminal back whole: no sequence left open, the main screen, the
    // cursor shown, no synchronized update open, no kitty image left.
    ::testing::AssertionResult givenback() const;

    state st = state::ground;
    bool altscreen = false, cursorhidden = false, synced = false;
    int strayends = 0;    // ends of a synchronized update when none was open
    std::set<int> images; // kitty image ids shown and not deleted
    bool asked = false;   // the device attributes were asked

  private:
    void csi();
    void stringdone();
    std::string seq;               // the sequence being read, without its introducer
    state strings = state::ground; // the string an Esc inside it belongs to
    bool gave = false;
};

} // namespace fxtest
