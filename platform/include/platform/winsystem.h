// The system half on Windows (time, memory, standard output, console events, exit), and what
// the Windows displays need of it: the crash restore of a console, the wake-up of their waits.
#pragma once

#include <string>

#include "frame/host.h"
#include "platform/system.h"

namespace platform {

// What endrequest reports for the console's events other than Ctrl-C: Ctrl-Break as SIGBREAK's
// number in the C runtime, closing the console, logoff and shutdown as SIGTERM's.
inline constexpr int endbybreak = 21, endbyclose = 15;
// The exit code of a program ended by a console event, the one Windows' own handler gives.
inline constexpr unsigned exitbyconsole = 0xC000013Au;

class winsystem : public basesystem {
  public:
    frame::clocktime gettime() override;
    // On a console the bytes are taken as UTF-8 and written as its characters, whatever its
    // code page; to a file or a pipe they go as they are.
    long writeout(const uint8_t* data, size_t n) override;
    bool outischardev() override;
    // True when standard output is a console: the banner then comes as UTF-8 box drawing.
    bool oututf8() override;
    void writeerr(const std::string& line) override;
    // Installs the console control handler: Ctrl-C is a break; Ctrl-Break, closing the
    // console, logoff and shutdown ask the program to end (the handler holds the process until
    // the main thread ends it, so the display is given back first). A crash runs the restore
    // a console display prepared. Clears what was recorded.
    void catchsignals() override;
    int endrequest() override;
    bool takebreak() override;
    void breakscount(bool yes) override;
    bool signalpending() override;
    // Ends the process with exitbyconsole, as the console's own handler would.
    [[noreturn]] void diebysignal(int sig) override;
    [[noreturn]] void exit(int code) override;

  protected:
    void raisebreak() override;
};

// The one Windows system half of the process.
winsystem& windows();

// Records an end request as a console event would (tests, the screensaver when the session
// ends) and wakes any wait.
void requestend(int sig);

// An event handle (as void*) that is signalled whenever a console event is recorded, so a
// display's own wait (messages, console input) can wake for it.
void* wakeevent();

// What the crash handler does before the crash goes on: a display that changed the console
// prepares fn to put it back, and drops it when it gave the console back.
void preparecrashrestore(void (*fn)());
void dropcrashrestore();

// sleepuntil (platform/system.h) for a thread with windows: onmessage runs whenever a message
// comes in meanwhile, so input is taken as it arrives.
void sleepuntil(uint64_t deadline, void (*onmessage)());

// The program's own file name, UTF-8, with its folder.
std::string programfile();

} // namespace platform
