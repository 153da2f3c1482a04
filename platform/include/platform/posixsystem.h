// The system half on a POSIX machine (time, memory, standard output, signals, exit), and what
// the display backends need of it: the crash restore of a terminal, the stop request, the
// monotonic clock and its sleep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "frame/host.h"
#include "platform/retrace.h"
#include "platform/system.h"

struct termios;

namespace platform {

// The signals whose default action ends the process and that a handler can catch, SIGPIPE and
// SIGXFSZ aside (those are ignored, so a write reports them as errors).
std::span<const int> fatalsignals();
// True for the fatal signals the processor raises on a fault (and abort): their handlers may do
// only async-signal-safe work and must let the signal end the process with a core.
bool crashsignal(int sig);
// True when sig was ignored as the process started (nohup, a background job of a script): such a
// signal stays ignored. The first call for a signal must come before a handler is installed for
// it; the answer is remembered.
bool ignoredatstart(int sig);
// Installs handler for sig (no restart of interrupted calls, every signal held while it runs)
// unless sig was ignored at start; unblocks sig.
void catchsignal(int sig, void (*handler)(int));

// What the crash handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, ...) do before the crash
// goes on: put settings back on the terminal fd and write bytes (at most 128) to it, waiting at
// most half a second in all for a terminal that is behind to take them; first cutfirst (at most
// 32), which ends the sequence a frame was cut in, when *unsent (the part of the display's last
// frame not yet written, read by the handler) is not empty. Async-signal-safe calls only.
// Prepared by a display when it takes a terminal over, dropped when it gives it back.
void preparecrashrestore(int fd, const termios& settings, std::string_view bytes,
                         const std::span<const uint8_t>* unsent = nullptr,
                         std::string_view cutfirst = {});
void dropcrashrestore();

// The terminal's character set as the locale names it, decided once for the banner and the
// picture alike: true for a UTF-8 locale, for C and POSIX (terminals are UTF-8 today), and for a
// locale not installed whose name says UTF-8; false for another character set.
bool utf8terminal();

// reservestdfds (platform/system.h) puts /dev/null on each of descriptors 0, 1 and 2 that is
// closed, so neither the terminal, the X connection nor an output file lands on them.
class posixsystem : public basesystem {
  public:
    frame::clocktime gettime() override;
    long writeout(const uint8_t* data, size_t n) override;
    bool outischardev() override;
    bool oututf8() override;
    bool outascii() override;
    void writeerr(const std::string& line) override;
    void catchsignals() override;
    int endrequest() override;
    bool takebreak() override;
    void breakscount(bool yes) override;
    bool signalpending() override;
    [[noreturn]] void diebysignal(int sig) override;
    [[noreturn]] void exit(int code) override;

  protected:
    void raisebreak() override;
};

// The one POSIX system half of the process, which the display backends' job control and waits
// read.
posixsystem& posix();

// True while a stop request (SIGTSTP, SIGTTIN, SIGTTOU) waits to be acted on: a display's loop
// that retries interrupted calls gives up then.
bool stoprequested();
// Acts on stop and continue signals that arrived: the current display's beforestop(), the stop
// by the signal, and its aftercontinue() when continued (also after a SIGSTOP from outside).
// endrequest and writeout call it.
void jobcontrol();

// Standard error pointed at /dev/null while it lives: the libraries under SDL write their own
// complaints there (a stale WAYLAND_DISPLAY gets "XDG_RUNTIME_DIR is invalid"), and the user's
// terminal gets the program's own diagnostic only.
class quietstderr {
  public:
    quietstderr();
    ~quietstderr();
    quietstderr(const quietstderr&) = delete;
    quietstderr& operator=(const quietstderr&) = delete;

  private:
    int kept;
};

} // namespace platform
