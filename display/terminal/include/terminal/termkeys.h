// Terminal input as a keyboard data port: the bytes a terminal sends for key presses become the
// set-1 make code of the last key, as the PC's port 60h would show it. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace terminal {

class termkeys {
  public:
    // The code of a key with no set-1 equivalent here (never 01h, Esc).
    static constexpr uint8_t otherkey = 0xff;

    // Takes the bytes one poll read (any split into calls) ...
    void feed(const uint8_t* data, size_t n);
    // ... then ends the poll: an ESC with nothing after it is the Esc key (01h). A sequence cut
    // off by the end of the read carries on in the next poll; a byte that cannot continue it (an
    // ESC among them) gives it up and counts on its own. Returns the port: the code of the
    // last key seen so far, 0 before any.
    uint8_t endpoll();

  private:
    enum class state : uint8_t { ground, esc, csi, ss3, console };
    void key(uint8_t code) { port = code; }
    void endcsi(uint8_t final);
    // Gives up the sequence under way (a key with no code) and takes b afresh.
    void cutshort(uint8_t b);

    state st = state::ground;
    uint8_t port = 0;
    int param = 0; // the first numeric parameter of a CSI sequence
    bool inparam = true;
};

} // namespace terminal
