// The console display on Windows: the console the program runs in, through virtual-terminal
// sequences (Windows 10 1809 on, Windows Terminal), drawn by the same half-block encoder as a
// terminal on Linux, in 24-bit colour. Keys are the scan codes ReadConsoleInput gives; a
// resize re-fits the picture. The console's modes, code page, cursor and screen are put back
// on every exit, a crash too.
#include <array>
#include <cstring>
#include <windows.h>
// windows.h defines near and far away as nothing; the encoder has a member named near.
#undef near
#undef far

#include "frame/frame.h"
#include "frame/shell.h"
#include "gdidisplay.h"
#include "platform/retrace.h"
#include "platform/winsystem.h"
#include "terminal/termencode.h"
#include "terminal/terminal.h"
#include "win32/win32.h"

namespace win32 {

namespace {

constexpr char takeover[] = "\x1b[?1049h\x1b[?25l";
constexpr char giveback[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What the console was, for the crash handler too: plain storage read from there.
struct {
    HANDLE in = nullptr, out = nullptr;
    DWORD inmode = 0, outmode = 0;
    UINT codepage = 0;
} saved;

void writeall(HANDLE out, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        DWORD w = 0;
        if (!WriteFile(out, p, static_cast<DWORD>(n), &w, nullptr) || w == 0) return;
        p += w;
        n -= w;
    }
}

void restore() {
    writeall(saved.out, giveback, sizeof giveback - 1);
    SetConsoleMode(saved.out, saved.outmode);
    SetConsoleMode(saved.in, saved.inmode);
    SetConsoleOutputCP(saved.codepage);
}

class console final : public modaldisplay {
  public:
    console(HANDLE i, HANDLE o) : in(i), out(o) {}
    ~console() override { close(); }

    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override {
        palette[index] = {red, green, blue};
    }
    void waitretrace() override {
        if (taken) readinput();
        platform::sleepuntil(grid.next(platform::monotonicnow()));
    }
    void showscreen(const uint8_t* frame) override {
        if (!taken) return;
        readinput();
        if (++ticks < terminal::truecolorticks) return;
        ticks = 0;
        const auto bytes = encoder.encode(frame, palette);
        writeall(out, bytes.data(), bytes.size());
    }
    uint8_t keyport() override {
        if (taken) readinput();
        return port;
    }

  private:
    void open() override;
    void close() override;
    void fit();
    void readinput();

    HANDLE in, out;
    bool taken = false;
    terminal::termencoder encoder;
    frame::rawpalette palette{};
    platform::retracegrid grid;
    int ticks = 0;
    uint8_t port = 0;
    std::array<INPUT_RECORD, 64> events{};
};

void console::open() {
    if (taken) return;
    saved = {in, out, 0, 0, GetConsoleOutputCP()};
    GetConsoleMode(in, &saved.inmode);
    GetConsoleMode(out, &saved.outmode);
    if (!SetConsoleMode(out, ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                 DISABLE_NEWLINE_AUTO_RETURN))
        frame::runerror(frame::exitnodisplay, "setmode",
                        "this console has no virtual-terminal processing (Windows 10 1809 or "
                        "later, or Windows Terminal, draws the picture)");
    // Keys as they are (Ctrl-C too) and the console's resizes.
    SetConsoleMode(in, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    SetConsoleOutputCP(CP_UTF8);
    platform::preparecrashrestore(restore);
    taken = true;
    writeall(out, takeover, sizeof takeover - 1);
    fit();
}

void console::close() {
    if (!taken) return;
    taken = false;
    restore();
    platform::dropcrashrestore();
}

void console::fit() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    int cols = 80, rows = 25;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        cols = info.srWindow.Right - info.srWindow.Left + 1;
        rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    encoder.resize(cols, rows, terminal::colourdepth::truecolor);
    encoder.settolerance(terminal::truecolortolerance);
}

void console::readinput() {
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(in, &waiting) && waiting > 0) {
        DWORD got = 0;
        if (!ReadConsoleInputW(in, events.data(), static_cast<DWORD>(events.size()), &got)) return;
        for (DWORD k = 0; k < got; ++k) {
            const INPUT_RECORD& e = events[k];
            if (e.EventType == KEY_EVENT) {
                const auto code = static_cast<uint8_t>(e.Event.KeyEvent.wVirtualScanCode);
                if (code) port = e.Event.KeyEvent.bKeyDown ? code : uint8_t(code | 0x80);
            } else if (e.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                fit();
            }
        }
    }
}

HANDLE openhandle(const wchar_t* name) {
    const HANDLE h =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!GetConsoleMode(h, &mode)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

} // namespace

std::unique_ptr<frame::displayhost> openconsole() {
    // The console itself, not standard output: a redirected output still gets only the banner.
    const HANDLE in = openhandle(L"CONIN$");
    const HANDLE out = in ? openhandle(L"CONOUT$") : nullptr;
    if (!in || !out) {
        if (in) CloseHandle(in);
        return nullptr;
    }
    return std::make_unique<console>(in, out);
}

} // namespace win32
