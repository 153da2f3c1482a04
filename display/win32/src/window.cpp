// The window display on Windows: a borderless window covering the monitor the program starts
// on, per-monitor DPI aware so the picture is in real pixels (Alt+Enter: a 960x720 window and
// back), drawn through GDI and paced by the 70.086 Hz retrace grid. Keys are the set-1 scan
// codes Windows gives with each key message; closing the window ends the run like Esc.
#include <array>
#include <cstring>
#include <windows.h>

#include "frame/frame.h"
#include "frame/shell.h"
#include "gdidisplay.h"
#include "platform/winsystem.h"
#include "win32/win32.h"
#include "winclass.h"

namespace win32 {

namespace {

constexpr int windowedw = 960, windowedh = 720;

class gdiwindow final : public gdidisplay {
  public:
    ~gdiwindow() override { close(); }

    uint8_t keyport() override {
        pumpmessages();
        return closing ? 0x01 : port;
    }
    LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    void open() override;
    void close() override;
    void present() override;
    void placefull();
    void placewindowed();

    uint8_t port = 0;
    bool closing = false;
    bool full = true;
};

void gdiwindow::open() {
    if (hwnd) return;
    dpiaware();
    // The monitor of the window in front (the console the program was started from).
    const HMONITOR monitor = MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(monitor, &mi);
    const RECT r = mi.rcMonitor;
    const std::wstring name = widetitle();
    hwnd = CreateWindowExW(0, windowclass(L"retrofx.window"), name.c_str(), WS_POPUP, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
    if (!hwnd) frame::runerror(frame::exitnodisplay, "setmode", "no window can be created");
    full = true;
    closing = false;
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    showcleared();
}

void gdiwindow::close() {
    if (!hwnd) return;
    destroy(); // gone before the banner is written
    pumpmessages();
}

void gdiwindow::present() {
    pumpmessages();
    if (hwnd && !IsIconic(hwnd)) surf.draw(hwnd, shown.data());
}

void gdiwindow::placefull() {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT r = mi.rcMonitor;
    SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

void gdiwindow::placewindowed() {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    RECT r{0, 0, windowedw, windowedh};
    adjustforstyle(hwnd, r, style);
    const int ww = r.right - r.left, wh = r.bottom - r.top;
    const RECT work = mi.rcWork;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
    SetWindowPos(hwnd, HWND_TOP, work.left + (work.right - work.left - ww) / 2,
                 work.top + (work.bottom - work.top - wh) / 2, ww, wh,
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

LRESULT gdiwindow::handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    hwnd = h;
    if (LRESULT r = 0; painted(msg, r)) return r;
    switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
        const bool repeat = (lp & (1 << 30)) && down;
        if (msg == WM_SYSKEYDOWN && wp == VK_RETURN && !repeat) {
            full = !full;
            if (full)
                placefull();
            else
                placewindowed();
            // Restyled, the window may have lost the keyboard's focus (Wine's does).
            SetForegroundWindow(hwnd);
            SetFocus(hwnd);
        }
        if (const uint8_t code = scancode(lp)) port = down ? code : uint8_t(code | 0x80);
        // Alt+F4 closes as the system's own key does; no other Alt key opens the system menu.
        if (msg == WM_SYSKEYDOWN && wp == VK_F4) break;
        return 0;
    }
    case WM_SYSCHAR:
        return 0;
    case WM_CLOSE:
        closing = true;
        return 0;
    case WM_ENDSESSION:
        if (wp) platform::requestend(platform::endbyclose);
        return 0;
    case WM_SETCURSOR:
        if (full && LOWORD(lp) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_DPICHANGED:
        if (!full) {
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

std::unique_ptr<frame::displayhost> openwindow() {
    // No desktop to draw on (a service, a session without one).
    if (!GetDesktopWindow() || GetSystemMetrics(SM_CXSCREEN) <= 0) return nullptr;
    return std::make_unique<gdiwindow>();
}

} // namespace win32
