// The services of the PC, its VGA and DOS that the frame layer and the shell need, in two halves
// the core calls: the system half (time, memory, standard output and error, signals, exit), one
// per operating system, and the display half (mode, palette, retrace, frame copy, key port), one
// per backend. One of each is current at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace frame {

struct clocktime {
    uint8_t hour, minute, second, hundredths;
};

class systemhost {
  public:
    virtual ~systemhost() = default;

    // Local time of day, hundredths included.
    virtual clocktime gettime() = 0;
    // The frame buffer's 64000 bytes, or null when memory is short.
    virtual uint8_t* allocscreen() = 0;
    virtual void freescreen(uint8_t* block) = 0;
    // Writes to standard output: bytes written, or -errno. May block while the reader is slow,
    // but a signal that asks the program to end makes it return -EINTR at once, whenever it
    // arrives; job control is acted on meanwhile. A standard output closed at start is EBADF.
    virtual long writeout(const uint8_t* data, size_t n) = 0;
    // True when standard output is a character device (lines are then written out at once).
    virtual bool outischardev() = 0;
    // True when standard output is a terminal whose locale uses UTF-8.
    virtual bool oututf8() = 0;
    // True when standard output is a terminal of another character set, where code page 437's
    // frame characters would show as something else: the banner then draws its frame in ASCII.
    virtual bool outascii() { return false; }
    // Writes one line (a newline is added) to standard error; failures are ignored.
    virtual void writeerr(const std::string& line) = 0;

    // Installs the handlers: SIGINT is a break; every other signal whose default action ends the
    // process asks the program to end; SIGTSTP, SIGTTIN, SIGTTOU and SIGCONT are job control.
    // All are recorded only (no restart of interrupted calls); a signal ignored when the process
    // started stays ignored. The crash signals give a terminal back on the spot and go on to end
    // the process. Clears what was recorded.
    virtual void catchsignals() = 0;
    // Acts first on job control (the current display's beforestop, the stop, its
    // aftercontinue); then the number of a signal that asks the program to end, or 0.
    virtual int endrequest() = 0;
    // True, once, when a SIGINT arrived since the last call.
    virtual bool takebreak() = 0;
    // Whether a break not yet taken cuts waits short (not during the animation, which ignores
    // breaks). An end request always does.
    virtual void breakscount(bool yes) = 0;
    // True when a recorded signal asks the program to end now; a display's waits return early
    // then.
    virtual bool signalpending() = 0;
    // Ends the process by sig's default action (a core dump or a death by that signal).
    [[noreturn]] virtual void diebysignal(int sig) = 0;

    // Ends the process with code; never returns. A system half that must not end the process
    // (tests, in-process tools) throws instead, and its caller catches the throw as the end.
    [[noreturn]] virtual void exit(int code) = 0;
};

class displayhost {
  public:
    virtual ~displayhost() = default;

    // setmode(graphicsmode) takes the display over, setmode(textmode) gives it back exactly as
    // found; either may end the program through runerror when the display refuses.
    virtual void setmode(uint16_t mode) = 0;
    // Stores one palette entry as sent; only the low 6 bits of each component count.
    virtual void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) = 0;
    // Blocks until the next tick of the 70.086 Hz grid (at most one period, 14.27 ms); returns
    // early when the system half's signalpending().
    virtual void waitretrace() = 0;
    // Presents the 64000 bytes at frame. Never blocks on a slow display for more than the
    // frame's own write; returns early when the system half's signalpending().
    virtual void showscreen(const uint8_t* frame) = 0;
    // Job control, called by the system half outside any signal handler. beforestop() gives a
    // taken-over display back exactly as setmode(textmode) would before the process stops;
    // aftercontinue(), once it is continued, takes it over again (also after a stop it never saw)
    // and makes the next showscreen draw the whole picture. Both do nothing in text mode, and by
    // default (a display with nothing to give back).
    virtual void beforestop() {}
    virtual void aftercontinue() {}
    // The last scan code the keyboard sent (set 1: 01h Esc down, 81h Esc up), 0 before any.
    // Never blocks.
    virtual uint8_t keyport() = 0;
};

// The current halves: set by runeffect (or a tool) before any frame-layer call. A display half
// may be set alone, for an error exit that comes before any display was chosen.
systemhost& sys();
displayhost& screen();
void use(systemhost* s, displayhost* d);

} // namespace frame
