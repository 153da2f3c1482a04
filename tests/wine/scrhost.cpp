// What Windows does with a screensaver, for the Wine tests: "scrhost preview SCR" makes a
// window, starts SCR /p with its handle, checks that SCR's window fills it, resizes it and checks
// that SCR follows, destroys it and checks that SCR ends with 0; "scrhost settings SCR ARG"
// starts SCR ARG (/c, /c:HWND, where HWND becomes a window of its own, or nothing), finds the
// message box it shows, prints its text and closes it, and checks that SCR ends with 0. One line
// per step on standard output; exit 0 when every step held.
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace {

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Pumps messages until done() or ms milliseconds have passed; done()'s last answer.
template <typename F> bool waitfor(F done, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        pump();
        if (done()) return true;
        if (GetTickCount() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

bool start(const std::string& cmdline, PROCESS_INFORMATION& pi) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string line = cmdline;
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi);
}

// The process's exit code once it ends within ms, else -1 (it is then ended).
long ended(PROCESS_INFORMATION& pi, DWORD ms) {
    const bool done =
        waitfor([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, ms);
    DWORD code = 0;
    if (!done) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return done ? static_cast<long>(code) : -1;
}

SIZE clientsize(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return {r.right, r.bottom};
}

// A visible top-level window, as the settings dialog is.
HWND makewindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"scrhost.preview";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"preview", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                           10, 240, 180, nullptr, nullptr, wc.hInstance, nullptr);
}

std::string decimal(HWND h) {
    return std::to_string(reinterpret_cast<uintptr_t>(h));
}

int preview(const std::string& scr) {
    HWND host = makewindow();
    PROCESS_INFORMATION pi{};
    if (!host || !start(scr + " /p " + decimal(host), pi)) {
        std::printf("cannot start %s\n", scr.c_str());
        return 1;
    }
    bool ok = true;
    auto fills = [&] {
        HWND child = GetWindow(host, GW_CHILD);
        const SIZE a = clientsize(host), b = child ? clientsize(child) : SIZE{-1, -1};
        return child && a.cx == b.cx && a.cy == b.cy;
    };
    const bool filled = waitfor(fills, 10000);
    const SIZE first = clientsize(host);
    std::printf("fills %ldx%ld: %s\n", first.cx, first.cy, filled ? "yes" : "no");
    ok = ok && filled;
    SetWindowPos(host, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    const bool followed = waitfor(fills, 10000);
    const SIZE second = clientsize(host);
    std::printf("follows to %ldx%ld: %s\n", second.cx, second.cy,
                followed && (second.cx != first.cx || second.cy != first.cy) ? "yes" : "no");
    ok = ok && followed && (second.cx != first.cx || second.cy != first.cy);
    DestroyWindow(host);
    const long code = ended(pi, 10000);
    std::printf("ends with %ld\n", code);
    return ok && code == 0 ? 0 : 1;
}

struct found {
    DWORD pid;
    HWND box = nullptr;
};

BOOL CALLBACK findbox(HWND h, LPARAM lp) {
    auto* f = reinterpret_cast<found*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (pid == f->pid && IsWindowVisible(h) && std::wstring(cls) == L"#32770") {
        f->box = h;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK readstatic(HWND h, LPARAM lp) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (std::wstring(cls) != L"Static") return TRUE;
    char text[256] = {};
    GetWindowTextA(h, text, sizeof text);
    if (text[0]) *reinterpret_cast<std::string*>(lp) += text;
    return TRUE;
}

int settings(const std::string& scr, std::string arg) {
    // HWND in arg: this program's window, the dialog's parent.
    if (const size_t at = arg.find("HWND"); at != std::string::npos)
        arg.replace(at, 4, decimal(makewindow()));
    PROCESS_INFORMATION pi{};
    if (!start(scr + (arg.empty() ? "" : " " + arg), pi)) {
        std::printf("cannot start %s\n", scr.c_str());
        return 1;
    }
    found f{pi.dwProcessId};
    waitfor([&] { return !EnumWindows(findbox, reinterpret_cast<LPARAM>(&f)) || f.box; }, 10000);
    std::string text;
    if (f.box) EnumChildWindows(f.box, readstatic, reinterpret_cast<LPARAM>(&text));
    std::printf("message: %s\n", f.box ? text.c_str() : "(none)");
    if (f.box) PostMessageW(f.box, WM_COMMAND, IDOK, 0);
    const long code = ended(pi, 10000);
    std::printf("ends with %ld\n", code);
    return f.box && code == 0 ? 0 : 1;
}

// The upper half blocks in the console's screen buffer: what the picture is drawn with (Wine's
// console shows the control sequences around them as text).
int halfblocks(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    const DWORD n = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
    std::wstring cells(n, L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, cells.data(), n, {0, 0}, &got);
    int blocks = 0;
    for (DWORD k = 0; k < got; ++k)
        blocks += cells[k] == L'\u2580';
    return blocks;
}

void presskey(HANDLE in, WORD vk, WORD scan) {
    INPUT_RECORD r[2] = {};
    for (int k = 0; k < 2; ++k) {
        r[k].EventType = KEY_EVENT;
        r[k].Event.KeyEvent.bKeyDown = k == 0;
        r[k].Event.KeyEvent.wRepeatCount = 1;
        r[k].Event.KeyEvent.wVirtualKeyCode = vk;
        r[k].Event.KeyEvent.wVirtualScanCode = scan;
    }
    DWORD put = 0;
    WriteConsoleInputW(in, r, 2, &put);
}

int console(const std::string& exe, const std::string& outpath) {
    FreeConsole();
    if (!AllocConsole()) {
        std::printf("no console\n");
        return 1;
    }
    const HANDLE in =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE out =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    SetConsoleOutputCP(437);
    DWORD inmode = 0, outmode = 0;
    GetConsoleMode(in, &inmode);
    GetConsoleMode(out, &outmode);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const HANDLE file = CreateFileA(outpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetEnvironmentVariableA("FX_DISPLAY", "terminal");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = file;
    si.hStdError = file;
    PROCESS_INFORMATION pi{};
    std::string line = exe;
    if (file == INVALID_HANDLE_VALUE || !CreateProcessA(nullptr, line.data(), nullptr, nullptr,
                                                        TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("cannot start %s\n", exe.c_str());
        return 1;
    }
    CloseHandle(file);
    const bool drew = waitfor([&] { return halfblocks(out) > 200; }, 10000);
    std::printf("draws half blocks: %s\n", drew ? "yes" : "no");
    presskey(in, VK_ESCAPE, 1);
    const long code = ended(pi, 10000);
    std::printf("ends with %ld\n", code);
    DWORD inafter = 0, outafter = 0;
    GetConsoleMode(in, &inafter);
    GetConsoleMode(out, &outafter);
    const bool same = inafter == inmode && outafter == outmode && GetConsoleOutputCP() == 437;
    std::printf("console as it was: %s\n", same ? "yes" : "no");
    return drew && code == 0 && same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY); // lines end as on Linux
    setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "preview") return preview(argv[2]);
    if (what == "settings") return settings(argv[2], argc > 3 ? argv[3] : "");
    if (what == "console" && argc > 3) return console(argv[2], argv[3]);
    std::printf("usage: scrhost preview SCR | settings SCR [ARG] | console EXE OUT\n");
    return 2;
}
