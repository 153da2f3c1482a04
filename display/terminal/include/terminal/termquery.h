// The terminal's answers to the start-up queries that tell which picture it can show. Pure: the
// caller writes queries() and feeds what it reads back; no I/O, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace terminal {

// Which picture the terminal display draws.
enum class picturekind : uint8_t { blocks, sixel, kitty };

class termquery {
  public:
    // The request the terminal answers with a status report (CSI 0 n), in order with what it
    // draws.
    static constexpr std::string_view statusrequest = "\x1b[5n";
    // The queries, in this order: the kitty protocol's (a 1x1 image it only checks), the number
    // of sixel colour registers, the text area's size in pixels, and last the primary device
    // attributes, which every terminal answers after the others, so that answer ends the wait.
    static std::string_view queries();

    // Takes bytes read from the terminal, any split. Bytes that are no answer (keys typed
    // meanwhile) are kept for the key decoder, up to 256 of them.
    void feed(const uint8_t* data, size_t n);

    // Ends the wait: a lone Esc (typed) goes to the keys' bytes; a sequence cut off, like one
    // cancelled, cut by the next or longer than any answer, is dropped.
    void finish();
    // Ends one read while answers may still come (the decoder stays in front of the keys for the
    // whole run): a lone Esc at its end is the Esc key, since terminals send a sequence in one
    // write; any other unfinished sequence waits for the next read.
    void endread();
    // The status reports (CSI 0 n) read since the last call. The terminal answers in order, so
    // each tells that it has taken everything sent before its request.
    int takestatus() {
        const int n = status;
        status = 0;
        return n;
    }
    // Drops the status reports that come before the next n device-attributes answers: the
    // terminal answers in order, so those answer requests sent before the queries (before a
    // stop, say), not the ones after.
    void fence(int n) { fences += n; }
    bool fenced() const { return fences > 0; }
    // Gives up waiting for those answers: status reports count again.
    void unfence() { fences = 0; }
    // Forgets the keys' bytes, once handed on.
    void clearothers() { nother = 0; }

    bool done() const { return attributes; }  // the device attributes came
    bool sixel() const { return sixelbit; }   // they list sixel graphics (4)
    int registers() const { return colours; } // sixel colour registers, 0 when not told
    bool registerstold() const { return colourstold; }
    bool kitty() const { return kittyok; } // the kitty query (image 31) was answered OK
    int pixelwidth() const { return pxw; } // the text area in pixels, 0 when not told
    int pixelheight() const { return pxh; }
    std::string_view others() const { return {reinterpret_cast<const char*>(other), nother}; }

  private:
    void sequence();
    void add(uint8_t b) {
        if (nseq < sizeof seq)
            seq[nseq++] = b;
        else
            overlong = true;
    }
    void keep(uint8_t b) {
        if (nother < sizeof other) other[nother++] = b;
    }

    enum class state : uint8_t { ground, esc, csi, apc, apcesc };
    state st = state::ground;
    uint8_t seq[128];
    size_t nseq = 0;
    bool overlong = false;
    bool attributes = false, sixelbit = false, kittyok = false, colourstold = false;
    int colours = 0, pxw = 0, pxh = 0;
    int status = 0;
    int fences = 0; // device-attributes answers to come before status reports count
    uint8_t other[256];
    size_t nother = 0;
};

// The picture for a terminal: a forced one wins; inside tmux or screen (intmux) half blocks, since
// neither passes images reliably; otherwise kitty when kitty itself answered (it edits images in
// place), sixel when listed with at least 256 registers or an untold number, kitty when another
// terminal answered its query (whole images each change), else half blocks. Any picture needs
// the pixel size (havepixels).
picturekind choosepicture(std::optional<picturekind> forced, bool intmux, const termquery& answers,
                          bool havepixels, bool kittyitself);

} // namespace terminal
