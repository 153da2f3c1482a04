// System services on Windows: local time, the buffer's memory, the standard handles, the
// console control handler whose events the shell's rules read, ExitProcess, and the
// high-resolution clock and timer the displays pace with.
#include "platform/winsystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

#include "frame/frame.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {

namespace {

// Set on the console handler's own thread, read on the main thread.
std::atomic<int> gotbreak{0};
std::atomic<int> gotend{0};
std::atomic<int> breakcounts{1};
std::atomic<int> inwrite{0};
std::atomic<void (*)()> rescue{nullptr};
HANDLE mainthread = nullptr;
bool outclosed = false;

// The C runtime's streams (--help, --version, the command line's errors) in binary mode, so
// their bytes are Linux's: no carriage return is added before a newline.
const bool binarystreams = [] {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

HANDLE wake() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

bool pending() {
    return gotend.load() != 0 || (gotbreak.load() != 0 && breakcounts.load() != 0);
}

// A write blocked on a slow reader comes back when the program is asked to end.
void interrupt() {
    SetEvent(wake());
    if (inwrite.load() && mainthread) CancelSynchronousIo(mainthread);
}

BOOL WINAPI onconsole(DWORD event) {
    if (event == CTRL_C_EVENT) {
        gotbreak = 1;
        interrupt();
        return TRUE;
    }
    gotend = event == CTRL_BREAK_EVENT ? endbybreak : endbyclose;
    interrupt();
    // Closing the console, logoff and shutdown end the process once this returns: it waits
    // for the main thread to give the display back and exit first.
    if (event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

LONG WINAPI oncrash(EXCEPTION_POINTERS*) {
    if (void (*fn)() = rescue.exchange(nullptr)) fn();
    return EXCEPTION_CONTINUE_SEARCH;
}

bool isconsole(HANDLE h) {
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

int errnoof(DWORD e) {
    switch (e) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
        return EBADF;
    default:
        return EIO;
    }
}

// UTF-8 to a console as its characters. A sequence split between two writes waits in carry
// for its last bytes.
BOOL writeconsole(HANDLE h, const uint8_t* data, size_t n) {
    static char carry[3];
    static size_t carried = 0;
    std::string bytes(carry, carried);
    bytes.append(reinterpret_cast<const char*>(data), n);
    size_t end = bytes.size();
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<uint8_t>(bytes[bytes.size() - back]);
        if ((c & 0xc0) == 0x80) continue;
        const size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (need > back) end = bytes.size() - back;
        break;
    }
    carried = bytes.size() - end;
    std::memcpy(carry, bytes.data() + end, carried);
    std::wstring wide(end, L'\0');
    const int len = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(end),
                                        wide.data(), static_cast<int>(wide.size()));
    DWORD done = 0;
    while (static_cast<int>(done) < len) {
        DWORD w = 0;
        if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(len) - done, &w, nullptr))
            return FALSE;
        done += w;
    }
    return TRUE;
}

} // namespace

frame::clocktime winsystem::gettime() {
    if (fixedtime) return *fixedtime;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {static_cast<uint8_t>(t.wHour), static_cast<uint8_t>(t.wMinute),
            static_cast<uint8_t>(t.wSecond > 59 ? 59 : t.wSecond),
            static_cast<uint8_t>(t.wMilliseconds / 10)};
}

void winsystem::raisebreak() {
    gotbreak = 1;
    interrupt();
}

long winsystem::writeout(const uint8_t* data, size_t n) {
    if (outclosed) return -EBADF;
    if (termonwrite) {
        termonwrite = false;
        requestend(endbyclose);
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool console = isconsole(out);
    for (;;) {
        // Marked before the flags are read, so a handler that comes in between cancels the
        // write instead of leaving it blocked unseen.
        inwrite = 1;
        if (pending()) {
            inwrite = 0;
            return -EINTR;
        }
        DWORD w = 0;
        const BOOL ok = console ? writeconsole(out, data, n)
                                : WriteFile(out, data, static_cast<DWORD>(n), &w, nullptr);
        inwrite = 0;
        if (ok) return console ? static_cast<long>(n) : static_cast<long>(w);
        const DWORD e = GetLastError();
        if (e != ERROR_OPERATION_ABORTED) return -errnoof(e);
    }
}

bool winsystem::outischardev() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return !outclosed && GetFileType(out) == FILE_TYPE_CHAR;
}

bool winsystem::oututf8() {
    return !outclosed && isconsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

void winsystem::writeerr(const std::string& line) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE) return;
    const std::string out = line + "\n";
    if (isconsole(err)) {
        writeconsole(err, reinterpret_cast<const uint8_t*>(out.data()), out.size());
        return;
    }
    DWORD w = 0;
    WriteFile(err, out.data(), static_cast<DWORD>(out.size()), &w, nullptr);
}

void winsystem::catchsignals() {
    gotbreak = 0;
    gotend = 0;
    breakcounts = 1;
    static const bool installed = [] {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainthread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
        SetConsoleCtrlHandler(onconsole, TRUE);
        SetUnhandledExceptionFilter(oncrash);
        return true;
    }();
    (void)installed;
}

int winsystem::endrequest() {
    return gotend.load();
}

bool winsystem::takebreak() {
    return gotbreak.exchange(0) != 0;
}

void winsystem::breakscount(bool yes) {
    breakcounts = yes;
}

bool winsystem::signalpending() {
    return pending();
}

void winsystem::diebysignal(int) {
    ExitProcess(exitbyconsole);
}

void winsystem::exit(int code) {
    ExitProcess(static_cast<UINT>(code));
}

winsystem& windows() {
    static winsystem system;
    return system;
}

basesystem& native() {
    return windows();
}

void requestend(int sig) {
    gotend = sig;
    interrupt();
}

void* wakeevent() {
    return wake();
}

void preparecrashrestore(void (*fn)()) {
    rescue = fn;
}

void dropcrashrestore() {
    rescue = nullptr;
}

std::string programfile() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n == std::size(path)) return {};
    std::string utf8(static_cast<size_t>(n) * 3, '\0');
    const int len = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return utf8;
}

void reservestdfds() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD std : which) {
        const HANDLE h = GetStdHandle(std);
        if (h && h != INVALID_HANDLE_VALUE) continue;
        if (std == STD_OUTPUT_HANDLE) outclosed = true;
    }
}

bool stdoutclosed() {
    return outclosed;
}

uint64_t monotonicnow() {
    static const int64_t freq = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const auto ticks = static_cast<uint64_t>(c.QuadPart), f = static_cast<uint64_t>(freq);
    return ticks / f * 1'000'000'000u + ticks % f * 1'000'000'000u / f;
}

void sleepuntil(uint64_t deadline) {
    sleepuntil(deadline, nullptr);
}

void sleepuntil(uint64_t deadline, void (*onmessage)()) {
    // A high-resolution timer where Windows has one (10 1803 on); else the timer at the
    // 1 ms system tick timeBeginPeriod asks for.
    static const HANDLE timer = [] {
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
        if (!t) {
            timeBeginPeriod(1);
            t = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
        return t;
    }();
    for (;;) {
        const uint64_t now = monotonicnow();
        if (now >= deadline) return;
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>((deadline - now + 99) / 100);
        if (!timer || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            Sleep(static_cast<DWORD>((deadline - now) / 1'000'000u));
            return;
        }
        const HANDLE both[2] = {timer, wake()};
        const DWORD r = onmessage ? MsgWaitForMultipleObjectsEx(2, both, INFINITE, QS_ALLINPUT,
                                                                MWMO_INPUTAVAILABLE)
                                  : WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 + 1 && pending()) return;
        if (r == WAIT_OBJECT_0 + 2 && onmessage) onmessage();
    }
}

} // namespace platform
